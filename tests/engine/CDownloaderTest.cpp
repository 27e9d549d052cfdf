// The download run: driver thread, snapshot, save rule, report and the size texts.
#include "EngineFixture.h"
#include "engine/CDownloader.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TestResource;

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
  EXPECT_EQ(info.averageSpeed(), 0);
  EXPECT_EQ(info.speed, "0.0B/S");
  EXPECT_EQ(info.averageSpeedText, "0.0B/S");
  info.downloaded = 5500;
  info.elapsed = 1000;
  EXPECT_EQ(info.averageSpeed(), 5000);
}

class DownloaderTest : public EngineTest {
 protected:
  std::string out() const { return Path("out.bin"); }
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
  EXPECT_EQ(info.requests, 0);
  EXPECT_EQ(run->buildCdnReport(), "T();C(AMS/HIT;AMS/HIT;)");
  EXPECT_EQ(ReadWholeFile(out()), resource.body);
  EXPECT_NE(ReadWholeFile(out() + ".xml").find("<TaskStatus>1</TaskStatus>"), std::string::npos);
  run->resetDownload();
  EXPECT_EQ(run->buildCdnReport(), "");
  EXPECT_EQ(run->state(), DOWNLOAD_IDLE);
  EXPECT_EQ(run->contentLength(), static_cast<int64_t>(resource.body.size()));
}

TEST_F(DownloaderTest, AllDoneFileEndsWithoutRequests) {
  const std::string body = testing_support::RandomBytes(5 * 1048576);
  server.Set("/f", TestResource::Body(body));
  {
    auto first = make("/f");
    ASSERT_EQ(first->downloadInit("Download"), EC_SUCCESS);
    runToEnd(*first);
    first->resetDownload();
  }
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
  server.Set("/f", resource);
  run->setState(DOWNLOAD_RUN);
  for (int i = 0; i < 5000 && run->info().requests < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(run->info().requests, 2);
  EXPECT_EQ(run->state(), DOWNLOAD_RUN);  // the run does not end by itself
  run->setState(DOWNLOAD_STOP);
  ASSERT_TRUE(run->waitThread(60000));
  EXPECT_EQ(run->info().downloaded, 2000);
  EXPECT_NE(ReadWholeFile(out() + ".xml").find("<DownloadedPos>4195304</DownloadedPos>"), std::string::npos);
}

TEST_F(DownloaderTest, FreshDownloadDropsLongerOldFile) {
  const std::string body = testing_support::RandomBytes(2 * 1048576);
  server.Set("/f", TestResource::Body(body));
  dir.Write("out.bin", std::string(3 * 1048576, 'x'));
  auto run = make("/f");
  ASSERT_EQ(run->downloadInit("Download"), EC_SUCCESS);
  runToEnd(*run);
  EXPECT_EQ(ReadWholeFile(out()), body);
}

}  // namespace
}  // namespace engine_test
