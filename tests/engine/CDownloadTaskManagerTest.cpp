// Size probe, task generation, the task-info file and its checks.
#include "EngineFixture.h"
#include "engine/CDownloadTaskManager.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TestResource;

constexpr int64_t MiB = 1048576;
// At 4 MiB a task this gives two: the first ends at 4194303, the second takes the remaining 5 MiB.
constexpr int64_t LEN = 9 * MiB;

class TaskManagerTest : public EngineTest {
 protected:
  // Each call builds a new manager on the same output file, task-info file and clock. Tests use a
  // second one to show what survives in the file or in the shared size cache.
  CDownloadTaskManager manager(const std::string& path) {
    return CDownloadTaskManager(server.Url(path), Path("out.bin"), Path("out.bin.xml"), Context(&clock));
  }
  // A size-only resource: HEAD answers carry no body, so a pattern is enough.
  void sized(const std::string& path, int64_t size, std::vector<std::string> headers = {}) {
    TestResource resource;
    resource.patternSize = size;
    resource.headers = std::move(headers);
    server.Set(path, resource);
  }
  testing_support::ManualClock clock;
};

// Expected cut of a file. Ranges are StartPos and EndPos; the last EndPos equals the size itself,
// not size - 1, so 100 bytes give 0 to 100.
struct Split {
  int64_t size;
  std::vector<std::pair<int64_t, int64_t>> ranges;
};

class SplitTest : public TaskManagerTest, public ::testing::WithParamInterface<Split> {};

TEST_P(SplitTest, CutsIntoFourMebibyteTasks) {
  sized("/f", GetParam().size);
  auto tasks = manager("/f");
  ASSERT_EQ(tasks.generateDownloadTask("Download"), EC_SUCCESS);
  EXPECT_EQ(tasks.contentLength(), GetParam().size);
  ASSERT_EQ(tasks.allTasks().size(), GetParam().ranges.size());
  EXPECT_EQ(tasks.tasksCount(), static_cast<int>(GetParam().ranges.size()));
  for (size_t i = 0; i < GetParam().ranges.size(); ++i) {
    const auto& task = *tasks.allTasks()[i];
    // Ids count from 1 in file order, one above the index.
    EXPECT_EQ(task.id.load(), static_cast<int>(i + 1));
    EXPECT_EQ(task.StartPos, GetParam().ranges[i].first);
    EXPECT_EQ(task.EndPos, GetParam().ranges[i].second);
    EXPECT_EQ(task.DownloadedPos.load(), task.StartPos);
    EXPECT_EQ(task.status.load(), TASK_WAITING);
  }
  EXPECT_EQ(tasks.waitingTasks().size(), GetParam().ranges.size());
  // The label has ten slots, one for each probe attempt. The first attempt succeeded, so the other
  // nine stay Null.
  EXPECT_TRUE(telemetry.HasGa4("Other", "Download", "Success/Null/Null/Null/Null/Null/Null/Null/Null/Null"));
}

// The number of tasks is the size divided by 4 MiB, rounded down, but at least one, and the last
// task takes the rest. 10 MiB gives two tasks with 6 MiB in the second, 100 bytes give one, and
// exactly 8 MiB gives two without an empty third.
INSTANTIATE_TEST_SUITE_P(Sizes, SplitTest,
                         ::testing::Values(Split{10 * MiB, {{0, 4194303}, {4194304, 10485760}}}, Split{100, {{0, 100}}},
                                           Split{8 * MiB, {{0, 4194303}, {4194304, 8388608}}}));

TEST_F(TaskManagerTest, LargeFileBoundariesAreSixtyFourBit) {
  // Just over 5 GiB, beyond what 32 bits can hold. 5120 MiB / 4 MiB = 1280 tasks, with the 3 extra
  // bytes going to the last.
  const int64_t size = 5 * 1024 * MiB + 3;
  sized("/big", size);
  auto tasks = manager("/big");
  ASSERT_EQ(tasks.generateDownloadTask("Download"), EC_SUCCESS);
  ASSERT_EQ(tasks.allTasks().size(), 1280u);
  // 600 * 4 MiB = 2516582400, already above the signed 32-bit maximum of 2147483647.
  EXPECT_EQ(tasks.allTasks()[600]->StartPos, 600 * 4 * MiB);
  EXPECT_EQ(tasks.allTasks().back()->EndPos, size);
  tasks.saveTaskToFile();
  // A second manager reads the file back, so the positions must also survive being written as text
  // and parsed again.
  auto loaded = manager("/big");
  loaded.loadTaskFromFile();
  EXPECT_EQ(loaded.contentLength(), size);
  EXPECT_EQ(loaded.allTasks()[1000]->StartPos, 1000 * 4 * MiB);
  EXPECT_EQ(loaded.checkLoadedTasks(), TASKS_VALID);
}

// A 404 is the server's answer about the file: one probe, the report padded as for a
// probe that succeeded.
TEST_F(TaskManagerTest, FailedProbesAreReported) {
  auto tasks = manager("/missing");
  EXPECT_EQ(tasks.generateDownloadTask("Download"), EC_GET_SIZE_FAILED);
  EXPECT_TRUE(telemetry.HasGa4("Other", "Download", "error:0/Null/Null/Null/Null/Null/Null/Null/Null/Null"));
  EXPECT_EQ(server.HeadCount("/missing"), 0);  // unknown paths are not counted
  EXPECT_TRUE(tasks.allTasks().empty());
}

TEST_F(TaskManagerTest, RedirectChainIsWalkedHopByHop) {
  server.Set("/a", TestResource::Redirect(server.Url("/b")));
  server.Set("/b", TestResource::Redirect("/c"));  // relative Location
  sized("/c", 5 * MiB);
  auto tasks = manager("/a");
  ASSERT_EQ(tasks.generateDownloadTask("Download"), EC_SUCCESS);
  EXPECT_EQ(tasks.remotePath(), server.Url("/c"));
  // Tasks carry the final address, so their downloads do not have to walk the redirects again.
  for (const auto& task : tasks.allTasks()) EXPECT_EQ(task->RemotePath, server.Url("/c"));
  // The counts fit a walk in which each HEAD follows redirects to the end: asking /a touches /a,
  // /b and /c, asking /b touches /b and /c, and asking /c touches only /c. That adds up to 1, 2
  // and 3.
  EXPECT_EQ(server.HeadCount("/a"), 1);
  EXPECT_EQ(server.HeadCount("/b"), 2);
  EXPECT_EQ(server.HeadCount("/c"), 3);
}

TEST_F(TaskManagerTest, RedirectLoopEndsWithTooManyRedirects) {
  server.Set("/a", TestResource::Redirect(server.Url("/b")));
  server.Set("/b", TestResource::Redirect(server.Url("/a")));
  auto tasks = manager("/a");
  // A loop has its own code, distinct from the EC_GET_SIZE_FAILED of a missing file.
  EXPECT_EQ(tasks.generateDownloadTask("Download"), EC_TOO_MANY_REDIRECTS);
  EXPECT_TRUE(telemetry.HasGa4("Other", "Download",
                               "error:47/error:47/error:47/error:47/error:47/error:47/error:47/error:47/error:47/"
                               "error:47"));
}

TEST_F(TaskManagerTest, ChainLongerThanFiveHopsFails) {
  // Seven redirects lead from /h0 to /h7. The file at the end is real, so the failure comes from
  // the length of the chain alone.
  for (int i = 0; i < 7; ++i)
    server.Set("/h" + std::to_string(i), TestResource::Redirect(server.Url("/h" + std::to_string(i + 1))));
  sized("/h7", MiB);
  auto tasks = manager("/h0");
  EXPECT_EQ(tasks.generateDownloadTask("Download"), EC_TOO_MANY_REDIRECTS);
}

TEST_F(TaskManagerTest, LocationOnOkAnswerIsBoundedByHopLimit) {
  // 200 answers that keep pointing on would walk for ever: back to a URL already asked
  // ends the walk at once, new URLs after the hop limit.
  sized("/self", MiB, {"Location: " + server.Url("/self")});
  // Longer than the limit, so that the hop limit ends the walk and not the end of the chain.
  const int chain = CDownloadTaskManager::MAX_PROBE_HOPS + 5;
  for (int i = 0; i < chain; ++i)
    sized("/c" + std::to_string(i), MiB, {"Location: " + server.Url("/c" + std::to_string(i + 1))});
  struct Case {
    const char* start;
    // /self points back to a URL already asked, so one HEAD is enough to stop. From /c0 the start
    // counts as one request and MAX_PROBE_HOPS more follow it.
    int heads;
  } cases[] = {{"/self", 1}, {"/c0", CDownloadTaskManager::MAX_PROBE_HOPS + 1}};
  // The server's counters keep growing across the cases, so each case compares the sum before and
  // after its own probe.
  const auto heads = [&] {
    int n = server.HeadCount("/self");
    for (int i = 0; i < chain; ++i) n += server.HeadCount("/c" + std::to_string(i));
    return n;
  };
  for (const auto& c : cases) {
    auto tasks = manager(c.start);
    int code = 0;
    std::string cdn;
    const int before = heads();
    // A walk that is cut off reports length 0, although each answer on the way was a 200 with a
    // size.
    EXPECT_EQ(tasks.getContentLength(code, cdn), 0) << c.start;
    EXPECT_EQ(heads() - before, c.heads) << c.start;
  }
}

TEST_F(TaskManagerTest, SecondProbeUsesSizeCache) {
  sized("/f", 3 * MiB);
  auto first = manager("/f");
  int code = 0;
  std::string cdn = "x";
  EXPECT_EQ(first.getContentLength(code, cdn), 3 * MiB);
  auto second = manager("/f");
  cdn = "stale";
  EXPECT_EQ(second.getContentLength(code, cdn), 3 * MiB);
  // The size came from the cache, so there was no answer to take a CDN status from. The caller's
  // old text is cleared, not passed on as if it were new.
  EXPECT_EQ(cdn, "");
  EXPECT_EQ(server.HeadCount("/f"), 1);
}

TEST_F(TaskManagerTest, CdnHeadersOfTheProbe) {
  sized("/x", MiB, {"X-Cache: HIT from edge"});
  sized("/cf", MiB, {"CF-Cache-Status: MISS", "CF-RAY: 8a9b0c1d2e3f-FRA"});
  auto xcache = manager("/x");
  int code = 0;
  std::string cdn;
  xcache.getContentLength(code, cdn);
  // An X-Cache header goes both into the output argument and into the event.
  EXPECT_EQ(cdn, "HIT from edge");
  EXPECT_TRUE(telemetry.HasGa4("Download", "3.CDNStatus", "HIT from edge"));

  auto cloudflare = manager("/cf");
  std::string untouched = "kept";
  cloudflare.getContentLength(code, untouched);
  // The CF headers reach the event only and leave the output argument alone. The label joins the
  // part of CF-RAY after the dash, FRA, with the cache status.
  EXPECT_EQ(untouched, "kept");
  EXPECT_TRUE(telemetry.HasGa4("Download", "3.CDNStatus", "FRA/ MISS"));
}

TEST_F(TaskManagerTest, TaskInfoFileLayout) {
  sized("/f", 5 * MiB);
  auto tasks = manager("/f");
  ASSERT_EQ(tasks.generateDownloadTask("Download"), EC_SUCCESS);
  // Gives the saved position a value that differs from StartPos, so a mix-up of the two fields
  // would show.
  tasks.allTasks()[0]->DownloadedPos = 1234;
  tasks.saveTaskToFile();
  const std::string url = server.Url("/f");
  const std::string out = Path("out.bin");
  // The whole text is compared, so a changed element order, indent or line end fails here. 5 MiB
  // is below two full tasks and gives one, whose EndPos equals ContentLength; a waiting task is
  // written as status 0.
  const std::string expected =
      "<TaskInfo>\n    <TasksCount>1</TasksCount>\n    <ContentLength>5242880</ContentLength>\n"
      "    <DownloadTime>0</DownloadTime>\n    <Task>\n        <StartPos>0</StartPos>\n"
      "        <EndPos>5242880</EndPos>\n        <DownloadedPos>1234</DownloadedPos>\n"
      "        <RemotePath>" +
      url + "</RemotePath>\n        <LocalPath>" + out +
      "</LocalPath>\n"
      "        <TaskStatus>0</TaskStatus>\n        <TaskId>1</TaskId>\n        <RequestTimes>0</RequestTimes>\n"
      "    </Task>\n</TaskInfo>\n";
  EXPECT_EQ(ReadWholeFile(Path("out.bin.xml")), expected);
}

class ResumeCheckTest : public TaskManagerTest {
 protected:
  // The declared count is fixed at 2, so callers pass exactly two tasks to keep the file
  // consistent.
  void writeInfo(const std::string& tasksXml, int64_t length) {
    dir.Write("out.bin.xml", "<TaskInfo><TasksCount>2</TasksCount><ContentLength>" + std::to_string(length) +
                                 "</ContentLength><DownloadTime>77</DownloadTime>" + tasksXml + "</TaskInfo>");
  }
  // RequestTimes is set to 9 on purpose: a resumed task must start again at 0, and the test can
  // only see that if the saved value differs.
  std::string task(int id, int64_t start, int64_t end, int64_t downloaded, int status) {
    return "<Task><StartPos>" + std::to_string(start) + "</StartPos><EndPos>" + std::to_string(end) +
           "</EndPos><DownloadedPos>" + std::to_string(downloaded) + "</DownloadedPos><RemotePath>" + server.Url("/f") +
           "</RemotePath><LocalPath>x</LocalPath><TaskStatus>" + std::to_string(status) + "</TaskStatus><TaskId>" +
           std::to_string(id) + "</TaskId><RequestTimes>9</RequestTimes></Task>";
  }
};

TEST_F(ResumeCheckTest, ValidFileResumesAndReportsUnfinished) {
  sized("/f", LEN);
  // A position names the next byte to fetch. The first task is done at 4194304, one past its
  // EndPos; the second stopped inside its range and still has work left.
  writeInfo(task(1, 0, 4194303, 4194304, TASK_DONE) + task(2, 4194304, LEN, 5000000, TASK_FAILED), LEN);
  dir.Write("out.bin", std::string(5000000, 'x'));
  auto tasks = manager("/f");
  EXPECT_EQ(tasks.loadDownloadTask("Download"), EC_SUCCESS);
  EXPECT_EQ(tasks.downloadTime(), 77);
  // The finished task counts as dispatched and is not handed out again; the failed one returns to
  // the waiting list with its position kept.
  ASSERT_EQ(tasks.waitingTasks().size(), 1u);
  EXPECT_EQ(tasks.dispatchedTasks().size(), 1u);
  EXPECT_EQ(tasks.waitingTasks()[0]->RequestTimes.load(), 0);
  EXPECT_EQ(tasks.waitingTasks()[0]->DownloadedPos.load(), 5000000);
  EXPECT_EQ(telemetry.Events().back().action, "ResumUpload");
}

TEST_F(ResumeCheckTest, AllDoneSendsNoResumeEvent) {
  sized("/f", LEN);
  // The last task is done at LEN, equal to its EndPos and not one past it, because that EndPos
  // already is the file size.
  writeInfo(task(1, 0, 4194303, 4194304, TASK_DONE) + task(2, 4194304, LEN, LEN, TASK_DONE), LEN);
  dir.Write("out.bin", std::string(LEN, 'x'));
  auto tasks = manager("/f");
  EXPECT_EQ(tasks.loadDownloadTask("Download"), EC_SUCCESS);
  EXPECT_EQ(tasks.dispatchedTasks().size(), 2u);
  for (const auto& event : telemetry.Events()) EXPECT_NE(event.action, "ResumUpload");
}

// One inconsistency between the saved state and the server or within the file, with the error
// label it must be reported under.
struct BadResume {
  const char* name;
  int64_t firstDownloaded, firstStatus, secondStart, remoteSize;
  const char* label;
};

class BadResumeTest : public ResumeCheckTest, public ::testing::WithParamInterface<BadResume> {};

TEST_P(BadResumeTest, StartsOverWithReport) {
  const BadResume& c = GetParam();
  // The server's size comes from the case, while the saved file always claims LEN; a difference
  // stands for a remote file that changed.
  sized("/f", c.remoteSize);
  writeInfo(task(1, 0, 4194303, c.firstDownloaded, static_cast<int>(c.firstStatus)) +
                task(2, c.secondStart, LEN, c.secondStart, TASK_WAITING),
            LEN);
  dir.Write("out.bin", "partial");
  auto tasks = manager("/f");
  // A refused file is no failure to the caller: the error is only reported, and fresh tasks are
  // generated in its place.
  EXPECT_EQ(tasks.loadDownloadTask("Download"), EC_SUCCESS);
  EXPECT_TRUE(telemetry.HasGa4("Other", "FlowError", c.label)) << c.name;
  // The partial download has to go with its task info, as its bytes can no longer be matched to
  // the new tasks.
  EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));
  EXPECT_EQ(tasks.contentLength(), c.remoteSize);
  for (const auto& t : tasks.allTasks()) EXPECT_EQ(t->DownloadedPos.load(), t->StartPos);
}

// A changed size gives DL025, broken tasks DL026. Starting the second task at 4194305 leaves byte
// 4194304 to nobody. A first task ending at 4194303 may stand at 4194304 at most, so 4194400 lies
// outside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadResumeTest,
    ::testing::Values(BadResume{"size changed", 4194304, TASK_DONE, 4194304, LEN + 1, "DL025"},
                      BadResume{"gap between tasks", 4194304, TASK_DONE, 4194305, LEN, "DL026"},
                      // Saved as done while its last byte never arrived: a hole if trusted.
                      BadResume{"done without last byte", 4194303, TASK_DONE, 4194304, LEN, "DL026"},
                      BadResume{"position outside task", 4194400, TASK_WAITING, 4194304, LEN, "DL026"}),
    CaseName());

// Task-info files built to cost or to overflow: each is refused before any task is
// built, reported, and the download starts over from the server's answer.
std::string infoTask(int id, const std::string& start, const std::string& end, const std::string& downloaded) {
  // Positions are passed as text so that a case can write extreme or negative values exactly as
  // they should appear in the file.
  return "<Task><StartPos>" + start + "</StartPos><EndPos>" + end + "</EndPos><DownloadedPos>" + downloaded +
         "</DownloadedPos><RemotePath>http://127.0.0.1:9/f</RemotePath><LocalPath>x</LocalPath>"
         "<TaskStatus>0</TaskStatus><TaskId>" +
         std::to_string(id) + "</TaskId></Task>";
}

std::string infoFile(const std::string& length, const std::string& count, const std::string& tasks) {
  return "<TaskInfo><TasksCount>" + count + "</TasksCount><ContentLength>" + length +
         "</ContentLength><DownloadTime>5</DownloadTime>" + tasks + "</TaskInfo>";
}

struct HostileInfo {
  const char* name;
  std::string xml;
};

class HostileTaskInfoTest : public ResumeCheckTest, public ::testing::WithParamInterface<HostileInfo> {};

TEST_P(HostileTaskInfoTest, RefusedBeforeBuildingAndStartsOver) {
  sized("/f", LEN);
  dir.Write("out.bin.xml", GetParam().xml);
  dir.Write("out.bin", std::string(100, 'x'));
  auto loaded = manager("/f");
  // Loading alone must already leave the list empty, which shows that the file is refused by the
  // reader and not by the later comparison with the server.
  loaded.loadTaskFromFile();
  EXPECT_TRUE(loaded.allTasks().empty());
  auto tasks = manager("/f");
  EXPECT_EQ(tasks.loadDownloadTask("Download"), EC_SUCCESS);
  EXPECT_TRUE(telemetry.HasGa4("Other", "FlowError", "DL026"));
  // The two tasks come from the server's 9 MiB and not from the file.
  ASSERT_EQ(tasks.allTasks().size(), 2u);
  EXPECT_EQ(tasks.allTasks()[1]->EndPos, LEN);
  EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));
}

const std::string L = std::to_string(LEN);
// A correct pair for LEN. Cases start from it so that each file is wrong in one respect; it uses L
// and must stay below it.
const std::string TWO_TASKS = infoTask(1, "0", "4194303", "0") + infoTask(2, "4194304", L, "4194304");

// An end at the 64-bit maximum would overflow when one is added to it, and -5 lies before the
// task's start. Four tasks are twice what 9 MiB needs, and the declared count of a billion is
// refused before it can size anything. The last file is well formed, with two valid tasks, and
// fails only because its comment adds 9 MiB of text.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileTaskInfoTest,
    ::testing::Values(
        HostileInfo{
            "position at the end of the 64 bit range",
            infoFile(L, "2",
                     infoTask(1, "0", "4194303", "0") + infoTask(2, "4194304", "9223372036854775807", "4194304"))},
        HostileInfo{"negative position",
                    infoFile(L, "2", infoTask(1, "0", "4194303", "-5") + infoTask(2, "4194304", L, "4194304"))},
        HostileInfo{"more tasks than the size needs",
                    infoFile(L, "2", TWO_TASKS + infoTask(3, "0", "1", "0") + infoTask(4, "0", "1", "0"))},
        HostileInfo{"declared count far too large", infoFile(L, "1000000000", TWO_TASKS)},
        HostileInfo{"size beyond any file", infoFile("4611686018427387904", "2", TWO_TASKS)},
        HostileInfo{"zero size", infoFile("0", "2", TWO_TASKS)},
        HostileInfo{"file over its size budget",
                    infoFile(L, "2", TWO_TASKS + "<!--" + std::string(9 * 1048576, 'x') + "-->")}),
    CaseName());

TEST_F(ResumeCheckTest, UnparsableFileStartsOver) {
  sized("/f", LEN);
  // The text breaks off inside a closing tag, as after an interrupted write, although its length
  // matches the server's.
  dir.Write("out.bin.xml", "<TaskInfo><ContentLength>9437184</ContentLength><Task><StartPos>0</Sta");
  auto tasks = manager("/f");
  EXPECT_EQ(tasks.loadDownloadTask("Download"), EC_SUCCESS);
  // Either label will do: what counts is that the file is refused and reported, not which check
  // refuses it.
  EXPECT_TRUE(telemetry.HasGa4("Other", "FlowError", "DL025") || telemetry.HasGa4("Other", "FlowError", "DL026"));
  EXPECT_EQ(tasks.allTasks().size(), 2u);
}

TEST_F(TaskManagerTest, TodoHandOutOrder) {
  sized("/f", 9 * MiB);
  auto tasks = manager("/f");
  ASSERT_EQ(tasks.generateDownloadTask("Download"), EC_SUCCESS);
  CDownloadTask* first = tasks.getTodoTask();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id.load(), 1);
  // Handing a task out also marks it, so the next call moves on to the second one.
  EXPECT_EQ(first->status.load(), TASK_DISPATCHED);
  EXPECT_EQ(tasks.getTodoTask()->id.load(), 2);
  // Both tasks of the 9 MiB file are out; an empty waiting list gives null, which callers have to
  // check for.
  EXPECT_EQ(tasks.getTodoTask(), nullptr);
  EXPECT_EQ(tasks.dispatchedTasks().size(), 2u);
  // A null task is turned down by the return value, 0 here and false below, and nothing is added.
  EXPECT_EQ(tasks.addTodoTask(nullptr), 0);
  EXPECT_FALSE(tasks.addTask(nullptr));
  tasks.clearTasks();
  EXPECT_EQ(tasks.tasksCount(), 0);
  EXPECT_TRUE(tasks.allTasks().empty());
}

}  // namespace
}  // namespace engine_test
