// Downloads in a second process killed with SIGKILL half-way, then resumed by a new
// process after what can happen between two attempts: the output file deleted or
// truncated, the server unreachable, another download source, a kill in the middle of
// saving the task-info file.
#include <signal.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "EngineFixture.h"
#include "engine/EngineCodes.h"
#include "support/LocalServices.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TestResource;

constexpr int64_t MiB = 1048576;

class KillResumeTest : public EngineTest {
 protected:
  void SetUp() override {
    body = testing_support::RandomBytes(12 * MiB);
    serve("/f", true);
  }
  // Slow answers leave time to kill a run half-way.
  void serve(const std::string& path, bool slow) {
    TestResource resource = TestResource::Body(body);
    if (slow) resource.bytesPerSecond = 1500000;
    server.Set(path, resource);
  }
  std::string out() const { return Path("setup.bin"); }
  std::string info() const { return out() + ".xml"; }

  pid_t start(const std::string& url) const {
    const pid_t child = fork();
    if (child == 0) {
      execl(ENGINE_DOWNLOAD_CHILD, ENGINE_DOWNLOAD_CHILD, url.c_str(), out().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }
  static int wait(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int run(const std::string& url) const { return wait(start(url)); }

  // Starts a download and kills it once part of the file and a task-info file are on disk.
  void killHalfWay(const std::string& url) const {
    const pid_t child = start(url);
    for (int i = 0; i < 20000; ++i) {
      std::error_code ignored;
      // The run writes a task-info file when it starts; wait for one that holds progress.
      if (infoHoldsProgress() && std::filesystem::file_size(out(), ignored) >= MiB) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    wait(child);
  }
  // The task-info file on disk says some task holds bytes past its start.
  bool infoHoldsProgress() const {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(info().c_str()) != tinyxml2::XML_SUCCESS) return false;
    for (auto* task = doc.RootElement()->FirstChildElement("Task"); task; task = task->NextSiblingElement("Task")) {
      if (task->FirstChildElement("DownloadedPos")->Int64Text() > task->FirstChildElement("StartPos")->Int64Text())
        return true;
    }
    return false;
  }

  std::string body;
};

// The output file changed between the attempts: the resume starts over instead of
// reporting a file with zero-filled blocks.
TEST_F(KillResumeTest, MissingOrTruncatedOutputStartsOver) {
  const std::pair<const char*, std::function<void(const std::string&)>> changes[] = {
      {"deleted", [](const std::string& path) { std::filesystem::remove(path); }},
      {"truncated", [](const std::string& path) { std::filesystem::resize_file(path, MiB / 2); }},
  };
  for (const auto& [name, change] : changes) {
    serve("/f", true);
    killHalfWay(server.Url("/f"));
    ASSERT_TRUE(infoHoldsProgress()) << name;
    change(out());
    serve("/f", false);
    EXPECT_EQ(run(server.Url("/f")), EC_SUCCESS) << name;
    EXPECT_EQ(ReadWholeFile(out()), body) << name;
    std::filesystem::remove(out());
    std::filesystem::remove(info());
  }
}

// After a finished download the task-info file stays; a later download of the same
// path after the output was removed must still work.
TEST_F(KillResumeTest, StaleTaskInfoAfterSuccessDoesNotBlockTheNextDownload) {
  serve("/f", false);
  ASSERT_EQ(run(server.Url("/f")), EC_SUCCESS);
  ASSERT_TRUE(std::filesystem::exists(info()));
  std::filesystem::remove(out());
  EXPECT_EQ(run(server.Url("/f")), EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
}

// A server that cannot be reached at resume time is no changed file: both files stay
// and the attempt ends with the probe's failure; the next attempt resumes.
TEST_F(KillResumeTest, UnreachableServerKeepsThePartialDownload) {
  killHalfWay(server.Url("/f"));
  ASSERT_TRUE(infoHoldsProgress());
  const std::string saved = ReadWholeFile(info());
  const auto partial = std::filesystem::file_size(out());
  EXPECT_EQ(run("http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()) + "/f"), EC_GET_SIZE_FAILED);
  ASSERT_TRUE(std::filesystem::exists(out()));
  EXPECT_EQ(std::filesystem::file_size(out()), partial);
  EXPECT_TRUE(infoHoldsProgress());
  serve("/f", false);
  const size_t before = server.Ranges("/f").size();
  EXPECT_EQ(run(server.Url("/f")), EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
  // The resume asked for the rest only: some range starts inside a task.
  bool inside = false;
  const auto ranges = server.Ranges("/f");
  for (size_t i = before; i < ranges.size(); ++i) {
    const int64_t first = std::stoll(ranges[i].substr(6));
    inside |= first % (4 * MiB) != 0;
  }
  EXPECT_TRUE(inside);
}

// The caller switched to another source between attempts: the requests go there.
TEST_F(KillResumeTest, ResumeUsesTheUrlOfTheCurrentCall) {
  killHalfWay(server.Url("/f"));
  serve("/g", false);
  const int oldGets = server.GetCount("/f");
  EXPECT_EQ(run(server.Url("/g")), EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
  EXPECT_EQ(server.GetCount("/f"), oldGets);
  EXPECT_GT(server.GetCount("/g"), 0);
  EXPECT_NE(ReadWholeFile(info()).find(server.Url("/g")), std::string::npos);
}

// Killed at many moments, saves included: the task-info file on disk is always a
// whole document, and the last run ends with the exact file.
TEST_F(KillResumeTest, KillsNeverLeaveATornTaskInfoFile) {
  for (int round = 1; round <= 8; ++round) {
    const pid_t child = start(server.Url("/f"));
    std::this_thread::sleep_for(std::chrono::milliseconds(120 * round));
    ::kill(child, SIGKILL);
    wait(child);
    if (!std::filesystem::exists(info())) continue;
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(info().c_str()), tinyxml2::XML_SUCCESS) << "round " << round;
    ASSERT_NE(doc.RootElement(), nullptr);
    EXPECT_STREQ(doc.RootElement()->Name(), "TaskInfo");
  }
  serve("/f", false);
  EXPECT_EQ(run(server.Url("/f")), EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
}

}  // namespace
}  // namespace engine_test
