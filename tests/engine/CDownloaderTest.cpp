// The download run: driver thread, snapshot, save rule, report and the size texts.
#include <vector>

#include "EngineFixture.h"
#include "engine/CDownloader.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TestResource;

// A larger unit comes in above its size, not at it: 1024 stays 1024B and 1048576 reads 1024K,
// while 1025 splits into 1K1B. Units with a zero share are left out, so one byte over a gigabyte
// is 1G1B. Zero and negative counts give an empty text.
TEST(FormatTest, ByteCounts) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, ""},
      {-1, ""},
      {512, "512B"},
      {1024, "1024B"},
      {1025, "1K1B"},
      {1048576, "1024K"},
      {1048577, "1M1B"},
      {1073741825, "1G1B"},
      {1610612736, "1G512M"},
      {5 * 1073741824LL + 3 * 1048576 + 5, "5G3M5B"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(CDownloader::formatByteCount(n), text) << n;
}

// Decimals are cut off after two places, not rounded: 2M plus 1023K is 2.999M and reads 2.99M.
// Trailing zeros are dropped, so 1049600 reads 1M, but zero and below give 0.00B.
TEST(FormatTest, Sizes) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0.00B"},         {-5, "0.00B"},   {512, "512B"},
      {1024, "1024B"},      {1536, "1.5K"},  {1048577, "1M"},
      {1610612736, "1.5G"}, {1049600, "1M"}, {2 * 1048576 + 1023 * 1024, "2.99M"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(CDownloader::formatSize(n), text) << n;
}

TEST(FormatTest, AverageSpeedMovesInThousands) {
  DownloadInfo info;
  // With no time elapsed the result is 0, so the division by elapsed needs its own case.
  EXPECT_EQ(info.averageSpeed(), 0);
  EXPECT_EQ(info.speed, "0.0B/S");
  EXPECT_EQ(info.averageSpeedText, "0.0B/S");
  info.downloaded = 5500;
  info.elapsed = 1000;
  // 5500 bytes over an elapsed 1000 give 5000, because the result is cut down to whole thousands.
  EXPECT_EQ(info.averageSpeed(), 5000);
}

class DownloaderTest : public EngineTest {
 protected:
  std::string out() const { return Path("out.bin"); }
  // Downloaders made in one test share the output and .xml paths, which is how a second one finds
  // the state left by the first.
  std::unique_ptr<CDownloader> make(const std::string& path, int workers = 3, platform::IClock* clock = nullptr) {
    return std::make_unique<CDownloader>(server.Url(path), out(), out() + ".xml", workers, Context(clock));
  }
  // Runs until the driver stops by itself.
  void runToEnd(CDownloader& run) {
    run.setState(DOWNLOAD_RUN);
    ASSERT_TRUE(run.waitThread(60000));
  }
};

TEST_F(DownloaderTest, DownloadsEveryTaskAndReports) {
  TestResource resource = TestResource::Body(testing_support::RandomBytes(9 * 1048576 + 11));
  resource.headers = {"CF-Cache-Status: HIT", "CF-RAY: 0123456789-AMS"};
  server.Set("/f", resource);
  auto run = make("/f");
  ASSERT_EQ(run->downloadInit("Download"), EC_SUCCESS);
  runToEnd(*run);
  EXPECT_TRUE(run->dispatched());
  const DownloadInfo info = run->info();
  EXPECT_EQ(info.downloaded, static_cast<int64_t>(resource.body.size()));
  EXPECT_GE(info.percent, 100.0);
  // This counts failed requests, so a run without faults leaves it at 0.
  EXPECT_EQ(info.requests, 0);
  EXPECT_EQ(run->buildCdnReport(), "T();C(AMS/HIT;AMS/HIT;)");
  EXPECT_EQ(ReadWholeFile(out()), resource.body);
  EXPECT_NE(ReadWholeFile(out() + ".xml").find("<TaskStatus>1</TaskStatus>"), std::string::npos);
  // The reset empties the report and returns the state to idle but keeps the content length.
  run->resetDownload();
  EXPECT_EQ(run->buildCdnReport(), "");
  EXPECT_EQ(run->state(), DOWNLOAD_IDLE);
  EXPECT_EQ(run->contentLength(), static_cast<int64_t>(resource.body.size()));
}

TEST_F(DownloaderTest, AllDoneFileEndsWithoutRequests) {
  const std::string body = testing_support::RandomBytes(5 * 1048576);
  server.Set("/f", TestResource::Body(body));
  {
    // The inner scope destroys the first downloader before the second opens the same two files.
    auto first = make("/f");
    ASSERT_EQ(first->downloadInit("Download"), EC_SUCCESS);
    runToEnd(*first);
    first->resetDownload();
  }
  // Taken after the first run, so an unchanged count at the end means the second run sent no GET
  // at all.
  const int gets = server.GetCount("/f");
  auto second = make("/f");
  ASSERT_EQ(second->downloadInit("Download"), EC_SUCCESS);
  runToEnd(*second);
  EXPECT_FALSE(second->dispatched());
  EXPECT_EQ(server.GetCount("/f"), gets);
  EXPECT_EQ(ReadWholeFile(out()), body);
}

TEST_F(DownloaderTest, FailedInitStopsAtOnceAndSavesEmptyList) {
  // A server that is busy is probed ten times, a second apart; a missing file once (its
  // 404 is what every further probe would get).
  const std::pair<int, const char*> cases[] = {{503, "10000"}, {404, "0"}};
  for (const auto& [status, probeMs] : cases) {
    SCOPED_TRACE(status);
    testing_support::ManualClock clock;  // the probe pauses pass at once
    TestResource refused = TestResource::Body("unused");
    refused.headStatus = status;
    refused.forcedStatus = status;
    server.Set("/refused", refused);
    auto run = make("/refused", 3, &clock);
    EXPECT_EQ(run->downloadInit("Download"), EC_GET_SIZE_FAILED);
    run->setState(DOWNLOAD_STOP);
    ASSERT_TRUE(run->waitThread(5000));
    EXPECT_EQ(ReadWholeFile(out() + ".xml"),
              "<TaskInfo>\n    <TasksCount>0</TasksCount>\n    <ContentLength>0</ContentLength>\n"
              "    <DownloadTime>" +
                  std::string(probeMs) + "</DownloadTime>\n</TaskInfo>\n");
  }
}

TEST_F(DownloaderTest, FailedTaskKeepsRunGoingAndCountsRequest) {
  TestResource resource = TestResource::Body(testing_support::RandomBytes(9 * 1048576));
  server.Set("/f", resource);
  auto run = make("/f");
  ASSERT_EQ(run->downloadInit("Download"), EC_SUCCESS);
  // The server now cuts every answer: the first requests fail half-way.
  resource.cutAfter = 1000;
  // Swapped in after downloadInit, so the tasks are already laid out for the full 9 MiB.
  server.Set("/f", resource);
  run->setState(DOWNLOAD_RUN);
  for (int i = 0; i < 5000 && run->info().requests < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(run->info().requests, 2);
  EXPECT_EQ(run->state(), DOWNLOAD_RUN);  // the run does not end by itself
  run->setState(DOWNLOAD_STOP);
  ASSERT_TRUE(run->waitThread(60000));
  // Two requests failed after 1000 bytes each, and the bytes received before the cut still count.
  EXPECT_EQ(run->info().downloaded, 2000);
  // The second task starts at 4 MiB, so its saved position is 4194304 + 1000 = 4195304.
  EXPECT_NE(ReadWholeFile(out() + ".xml").find("<DownloadedPos>4195304</DownloadedPos>"), std::string::npos);
}

TEST_F(DownloaderTest, FreshDownloadDropsLongerOldFile) {
  const std::string body = testing_support::RandomBytes(2 * 1048576);
  server.Set("/f", TestResource::Body(body));
  // There is no .xml beside this file, so nothing can be resumed; its last 1 MiB would remain if
  // the download merely overwrote the start.
  dir.Write("out.bin", std::string(3 * 1048576, 'x'));
  auto run = make("/f");
  ASSERT_EQ(run->downloadInit("Download"), EC_SUCCESS);
  runToEnd(*run);
  EXPECT_EQ(ReadWholeFile(out()), body);
}

}  // namespace
}  // namespace engine_test
namespace engine_test {
namespace {

// The number of tasks at once, against lines that answer more connections with more
// speed or not. Each case is a line: its bytes per millisecond for a number of
// connections, and how long a newly handed out task waits for its first byte. The ramp
// is looked at every 5 ms with every task running while tasks wait.
struct RampCase {
  const char* name;
  int workers;
  int64_t (*bytesPerMs)(int connections);
  int64_t firstByteMs;
  int settlesAt;
};

const RampCase RAMP_CASES[] = {
    // A line all connections share: more of them only split it.
    {"shared line", 24, [](int) -> int64_t { return 12500; }, 1, ConnectionRamp::START},
    // Loopback: a second set of connections adds a little, not enough to keep.
    {"loopback", 24, [](int n) -> int64_t { return 2000000 + 20000 * n; }, 0, ConnectionRamp::START},
    // Every connection held to its own rate: all workers.
    {"per connection", 24, [](int n) -> int64_t { return 5000 * n; }, 1, 24},
    // Speed that grows up to 16 connections and no further: back to 16.
    {"grows to sixteen", 24, [](int n) -> int64_t { return 5000 * std::min(n, 16); }, 1, 16},
    // A far server held per connection: its windows wait out the round trips.
    {"far per connection", 24, [](int n) -> int64_t { return 500 * n; }, 150, 24},
    // A pool no larger than the start: nothing to decide.
    {"small pool", 3, [](int n) -> int64_t { return 5000 * n; }, 1, 3},
};

class RampTest : public ::testing::TestWithParam<RampCase> {};

TEST_P(RampTest, SettlesOnTheNumberTheLineRewards) {
  const RampCase& line = GetParam();
  ConnectionRamp ramp(line.workers);
  int64_t bytes = 0;
  int64_t levelSince = 0;
  int level = ramp.limit();
  int64_t firstChangeMs = -1;
  for (int64_t now = 0; now < 60000 && !ramp.settled(); now += 5) {
    if (ramp.limit() != level) {
      level = ramp.limit();
      levelSince = now;
      if (firstChangeMs < 0) firstChangeMs = now;
    }
    const bool flowing = now - levelSince >= line.firstByteMs;
    if (now > 0 && flowing) bytes += line.bytesPerMs(level) * 5;
    ramp.look(now, bytes, level, flowing, true);
    // Nothing past the pool, nothing below one.
    ASSERT_GE(ramp.limit(), 1);
    ASSERT_LE(ramp.limit(), line.workers);
  }
  EXPECT_TRUE(ramp.settled());
  EXPECT_EQ(ramp.limit(), line.settlesAt);
  // The first window waits for the bytes of its tasks, and then lasts a few times that wait.
  if (firstChangeMs >= 0)
    EXPECT_GE(firstChangeMs, line.firstByteMs + std::max(ConnectionRamp::WINDOW_MS,
                                                         ConnectionRamp::WINDOW_LATENCIES * line.firstByteMs));
}

INSTANTIATE_TEST_SUITE_P(Lines, RampTest, ::testing::ValuesIn(RAMP_CASES), CaseName());

// One window that reads the line wrong (a server that sends in bursts shows eight
// connections no faster than four) is put right by the next: back at four the line is
// slower than it was at eight, so the ramp goes back up and on to the whole pool. A
// line that shows the same at four again keeps four.
TEST(RampTest, AWindowThatReadsTheLineWrongIsPutRight) {
  struct Window {
    int running;
    int64_t bytesPerMs;
    int limitAfter;
  };
  const std::vector<Window> bursty = {{4, 20000, 8},  {8, 20000, 4},   {4, 10000, 8},
                                      {8, 40000, 16}, {16, 80000, 24}, {24, 120000, 24}};
  const std::vector<Window> shared = {{4, 20000, 8}, {8, 20000, 4}, {4, 20000, 4}};
  for (const auto& windows : {bursty, shared}) {
    ConnectionRamp ramp(24);
    int64_t now = 0, bytes = 0;
    for (const Window& window : windows) {
      ASSERT_FALSE(ramp.settled());
      ramp.look(now, bytes, window.running, true, true);
      now += ConnectionRamp::WINDOW_MS;
      bytes += window.bytesPerMs * ConnectionRamp::WINDOW_MS;
      ramp.look(now, bytes, window.running, true, true);
      EXPECT_EQ(ramp.limit(), window.limitAfter) << "at " << now << " ms";
    }
    EXPECT_TRUE(ramp.settled());
  }
}

// With nothing left to hand out the ramp stops where it is, and a window open then
// still ends: a run's last tasks never wait for a decision.
TEST(RampTest, EndsWhenNothingWaits) {
  ConnectionRamp idle(24);
  idle.look(0, 0, 2, true, false);
  EXPECT_TRUE(idle.settled());
  EXPECT_EQ(idle.limit(), ConnectionRamp::START);
  EXPECT_EQ(idle.msToWindowEnd(0), -1);

  ConnectionRamp open(24);
  open.look(0, 0, ConnectionRamp::START, true, true);
  ASSERT_EQ(open.msToWindowEnd(10), ConnectionRamp::WINDOW_MS - 10);
  open.look(ConnectionRamp::WINDOW_MS, 1000000, ConnectionRamp::START, true, false);
  EXPECT_EQ(open.msToWindowEnd(ConnectionRamp::WINDOW_MS), -1);
  open.look(ConnectionRamp::WINDOW_MS + 5, 1000000, 0, true, false);
  EXPECT_TRUE(open.settled());
}

}  // namespace
}  // namespace engine_test
