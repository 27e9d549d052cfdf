// The supervised download attempt with its endings, resume across attempts, and the
// MD5 check with its companion record.
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "EngineFixture.h"
#include "engine/CDownloadThread.h"
#include "engine/DownLoadImpl.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TestResource;

constexpr int64_t MiB = 1048576;

class SuperDownloadTest : public EngineTest {
 protected:
  std::string out() const { return Path("setup.bin"); }
  EnumErrorCode download(const std::string& path, const CDownLoadImpl::ProgressCallback& progress = {}) {
    report.clear();
    return CDownLoadImpl::SuperDownloadFile(server.Url(path), out(), report, progress, Context(clock));
  }
  std::string report;
  // Set by the clocked tests; nullptr: the real clock.
  platform::IClock* clock = nullptr;
};

// Attempts in which time passes only when the supervision loop reports progress.
class ClockedDownloadTest : public SuperDownloadTest {
 protected:
  // A 2 MiB file whose answers stop after `after` bytes until the stalls are released.
  void serveStalled(int64_t after) {
    TestResource resource = TestResource::Body(testing_support::RandomBytes(2 * MiB));
    resource.stallAfter = after;
    server.Set("/f", resource);
  }
  // Advances the clock by stepMs on each progress report.
  CDownLoadImpl::ProgressCallback ticking(int64_t stepMs) {
    return [this, stepMs](int64_t, int64_t) { manual.Advance(stepMs); };
  }
  ClockedDownloadTest() { SuperDownloadTest::clock = &manual; }
  testing_support::ManualClock manual;
};

TEST_F(SuperDownloadTest, DownloadsWholeFile) {
  const std::string body = testing_support::RandomBytes(13 * MiB + 777);
  server.Set("/f", TestResource::Body(body));
  std::vector<std::pair<int64_t, int64_t>> progress;
  EXPECT_EQ(download("/f", [&](int64_t cur, int64_t total) { progress.emplace_back(cur, total); }), EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
  EXPECT_TRUE(telemetry.HasGa4("Other", "Download", "Success/Null/Null/Null/Null/Null/Null/Null/Null/Null"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().second, static_cast<int64_t>(body.size()));
  bool sliceEvent = false;
  for (const auto& event : telemetry.Events()) sliceEvent |= event.action == "SliceDownloading";
  EXPECT_TRUE(sliceEvent);
  EXPECT_EQ(report, "");

  // A second attempt finds everything on disk: no request, full progress.
  const int gets = server.GetCount("/f");
  progress.clear();
  EXPECT_EQ(download("/f", [&](int64_t cur, int64_t total) { progress.emplace_back(cur, total); }), EC_SUCCESS);
  EXPECT_EQ(server.GetCount("/f"), gets);
  ASSERT_FALSE(progress.empty());
  const int64_t size = static_cast<int64_t>(body.size());
  EXPECT_EQ(progress.back().first, size);
  EXPECT_EQ(progress.back().second, size);
}

// The user cancels while four transfers run, each of them stalled with nothing more
// arriving: every transfer ends at its next progress call (no silence limit could end
// them here), the task-info file keeps what arrived, and the ended requests count as
// no failure of the source.
TEST_F(SuperDownloadTest, AStopRequestEndsEveryTransferAndKeepsWhatArrived) {
  TestResource resource = TestResource::Body(testing_support::RandomBytes(16 * MiB));
  resource.stallAfter = MiB;
  server.Set("/f", resource);
  DownloadContext context = Context();
  const std::shared_ptr<std::atomic<bool>> stop = context.transfer.session->StopToken();
  context.transfer.silenceLimitSeconds = 3600;
  const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile(
      server.Url("/f"), out(), report,
      [&](int64_t downloaded, int64_t) {
        // Each transfer writes its first batch before its stall: all four are under way.
        if (downloaded >= 4 * static_cast<int64_t>(CDownloadThread::WRITE_BATCH)) stop->store(true);
      },
      context);
  EXPECT_EQ(result, EC_STOPPED);
  const std::string saved = ReadWholeFile(out() + ".xml");
  const std::regex task(
      "<StartPos>(\\d+)</StartPos>\\s*<EndPos>\\d+</EndPos>\\s*<DownloadedPos>(\\d+)</"
      "DownloadedPos>[\\s\\S]*?<RequestTimes>(\\d+)<");
  int tasks = 0;
  for (std::sregex_iterator it(saved.begin(), saved.end(), task), end; it != end; ++it, ++tasks) {
    const int64_t arrived = std::stoll((*it)[2]) - std::stoll((*it)[1]);
    EXPECT_GE(arrived, static_cast<int64_t>(CDownloadThread::WRITE_BATCH)) << "task " << tasks;
    EXPECT_LE(arrived, MiB) << "task " << tasks;
    // Ended by the stop, not by the server giving up on its stall (which would count).
    EXPECT_EQ((*it)[3], "0") << "task " << tasks;
  }
  EXPECT_EQ(tasks, 4);
}

TEST_F(SuperDownloadTest, SmallFileIsInvalid) {
  server.Set("/small", TestResource::Body(testing_support::RandomBytes(900 * 1024)));
  testing_support::LogCapture log;
  EXPECT_EQ(download("/small"), EC_FILE_INVALID);
  EXPECT_TRUE(log.Contains("downloaded file is smaller than 1 MiB (921600 bytes)"));
}

TEST_F(ClockedDownloadTest, ProbeFailuresEndTheAttempt) {
  EXPECT_EQ(download("/missing"), EC_GET_SIZE_FAILED);
  EXPECT_EQ(report, "");
}

// Interrupted at several points (the server cuts every answer after cut bytes), the
// download continues in the next attempt from its task-info file and ends identical.
class ResumeTest : public ClockedDownloadTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(ResumeTest, ContinuesAcrossAttemptsByteIdentical) {
  const std::string body = testing_support::RandomBytes(10 * MiB + 5);
  TestResource resource = TestResource::Body(body);
  resource.cutAfter = GetParam();
  server.Set("/f", resource);
  EXPECT_EQ(download("/f", ticking(1000)), EC_NO_SPEED);
  ASSERT_TRUE(std::filesystem::exists(out() + ".xml"));
  resource.cutAfter = -1;
  server.Set("/f", resource);
  const size_t firstAttempt = server.Ranges("/f").size();
  EXPECT_EQ(download("/f", ticking(1)), EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
  // The second attempt asked only for what was missing.
  const auto ranges = server.Ranges("/f");
  ASSERT_GT(ranges.size(), firstAttempt);
  for (size_t i = firstAttempt; i < ranges.size(); ++i) {
    EXPECT_NE(ranges[i], "bytes=0-4194303");
    EXPECT_NE(ranges[i], "bytes=4194304-10485765");
  }
}

INSTANTIATE_TEST_SUITE_P(CutPoints, ResumeTest, ::testing::Values(1, 1000, MiB + 1, 4 * MiB - 1));

// One of five connections is dropped once. The other tasks finish, and then nothing
// runs and nothing waits: the attempt ends at once with the result of a stalled one
// (time passes only on passes that saw no new byte, a second each, so waiting for the
// stall rule shows as a minute). The next attempt asks only for the rest of the cut range.
TEST_F(ClockedDownloadTest, DroppedConnectionEndsTheAttemptOnceNothingRuns) {
  const std::string body = testing_support::RandomBytes(20 * MiB + 5);
  TestResource resource = TestResource::Body(body);
  resource.cutAfter = MiB + 3;
  resource.faultyGets = 1;
  server.Set("/f", resource);
  testing_support::LogCapture log;
  int64_t last = -1;
  const int64_t before = manual.TickMs();
  EXPECT_EQ(download("/f",
                     [&](int64_t cur, int64_t) {
                       if (cur == last) manual.Advance(1000);
                       last = cur;
                     }),
            EC_NO_SPEED);
  EXPECT_LT(manual.TickMs() - before, CDownLoadImpl::NO_SPEED_LIMIT_MS);
  EXPECT_TRUE(log.Contains(" no task runs or waits, failed tasks left for the next attempt: 1"));
  EXPECT_FALSE(log.Contains("too long no speed:"));
  const auto first = server.Ranges("/f");
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(download("/f", ticking(1)), EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
  const auto ranges = server.Ranges("/f");
  ASSERT_EQ(ranges.size(), 6u);
  // The cut request is the first that reached the server; it resumes past its first MiB.
  const int64_t cutStart = std::stoll(first[0].substr(6));
  EXPECT_EQ(ranges[5].rfind("bytes=" + std::to_string(cutStart + MiB + 3) + "-", 0), 0u) << ranges[5];
}

// A request that stays open and silent: the stall rule ends the attempt after 60 s on
// the run's clock. The stalled answer is let go only once the attempt has given up, so
// the run never finds itself with nothing running before the rule fires.
TEST_F(ClockedDownloadTest, StallOfSixtySecondsEndsAttempt) {
  // More than one write batch before the stall: bytes are on disk while it lasts.
  serveStalled(static_cast<int64_t>(CDownloadThread::WRITE_BATCH) + 100000);
  testing_support::LogCapture log;
  std::atomic<bool> ended{false};
  std::thread releaser([&] {
    while (!ended.load() && !log.Contains("too long no speed:"))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.ReleaseStalls();
  });
  DownloadContext context = Context(&manual);
  context.transfer.silenceLimitSeconds = 3600;
  int64_t advanced = 0;
  const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile(
      server.Url("/f"), out(), report,
      [&](int64_t cur, int64_t) {
        if (cur == 0) {  // creep until bytes flow
          manual.Advance(1);
          return;
        }
        manual.Advance(1000);
        advanced += 1000;
      },
      context);
  ended.store(true);
  releaser.join();
  EXPECT_EQ(result, EC_NO_SPEED);
  EXPECT_FALSE(log.Contains(" no task runs or waits"));
  EXPECT_GE(advanced, 60000);
  EXPECT_LE(advanced, 62000);
}

TEST_F(ClockedDownloadTest, NewBytesBeforeSixtySecondsResetTheStallClock) {
  // Every answer pauses after each MiB until the test lets it go on: the bytes arrive in
  // waves, whatever the machine's speed.
  const std::string body = testing_support::RandomBytes(8 * MiB);
  TestResource resource = TestResource::Body(body);
  resource.stallAfter = MiB;
  resource.resumeAfterStall = true;
  server.Set("/f", resource);
  // Each time new bytes show, 50 s pass at once and the answers go on by one more MiB:
  // the attempt lasts well over 60 s but no gap reaches the limit.
  int64_t seen = 0;
  int longGaps = 0;
  EXPECT_EQ(download("/f",
                     [&](int64_t cur, int64_t) {
                       const bool grew = cur > seen;
                       seen = cur;
                       longGaps += grew;
                       manual.Advance(grew ? 50000 : 1);
                       if (grew) server.ReleaseStalls();
                     }),
            EC_SUCCESS);
  EXPECT_GE(longGaps, 2);
  EXPECT_EQ(ReadWholeFile(out()), body);
}

// Bytes count as they arrive, not only when their batch is written: each step the
// server lets through shows at once, though the first steps fill no batch and nothing
// is on disk yet. The count never falls and never lags behind what is on disk.
TEST_F(ClockedDownloadTest, ArrivedBytesMoveBetweenWrites) {
  constexpr int64_t step = 64 * 1024;
  const std::string body = testing_support::RandomBytes(4 * MiB);  // one task, one answer
  TestResource resource = TestResource::Body(body);
  resource.stallAfter = step;
  resource.resumeAfterStall = true;
  server.Set("/f", resource);
  DownloadContext context = Context(&manual);
  int64_t onDisk = 0, last = 0, released = 0;
  bool fell = false, behindDisk = false;
  std::vector<int64_t> seenBeforeAWrite;
  context.onArrived = [&](int64_t arrived, int64_t total) {
    EXPECT_EQ(total, static_cast<int64_t>(body.size()));
    fell |= arrived < last;
    behindDisk |= arrived < onDisk;
    last = arrived;
    if (onDisk == 0 && arrived > 0 && (seenBeforeAWrite.empty() || seenBeforeAWrite.back() != arrived))
      seenBeforeAWrite.push_back(arrived);
    // A step that is all here lets the next one go; past the first write the rest may
    // come as it likes.
    if (onDisk > 0) server.ReleaseStalls();
    else if (arrived % step == 0 && arrived / step > released) {
      released = arrived / step;
      server.ReleaseStalls();
    }
  };
  const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile(
      server.Url("/f"), out(), report,
      [&](int64_t downloaded, int64_t) {
        onDisk = downloaded;
        manual.Advance(1);
      },
      context);
  EXPECT_EQ(result, EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
  for (int64_t at = step; at < static_cast<int64_t>(CDownloadThread::WRITE_BATCH); at += step)
    EXPECT_NE(std::find(seenBeforeAWrite.begin(), seenBeforeAWrite.end(), at), seenBeforeAWrite.end())
        << at << " bytes had arrived, none written, and the count did not show them";
  EXPECT_FALSE(fell);
  EXPECT_FALSE(behindDisk);
  EXPECT_EQ(last, static_cast<int64_t>(body.size()));
}

TEST_F(ClockedDownloadTest, NetworkLossEndsAttempt) {
  serveStalled(1000);
  int calls = 0;
  const int64_t before = manual.TickMs();
  EXPECT_EQ(download("/f",
                     [&](int64_t, int64_t) {
                       if (++calls == 3) {
                         networkUp = false;
                         server.ReleaseStalls();
                       }
                     }),
            EC_NETWORK_DOWN);
  EXPECT_GE(manual.TickMs() - before, CDownLoadImpl::NETWORK_DOWN_PAUSE_MS);
}

TEST_F(ClockedDownloadTest, NoNetworkAtStart) {
  server.Set("/f", TestResource::Body(testing_support::RandomBytes(2 * MiB)));
  networkUp = false;
  EXPECT_EQ(download("/f"), EC_NETWORK_DOWN);
}

// Range-ignoring server: no task is written with the file's first bytes at its own
// offset; the run switches to one stream and the file arrives whole.
TEST_F(ClockedDownloadTest, IgnoredRangesDownloadInOneStream) {
  const std::string body = testing_support::RandomBytes(12 * MiB);
  TestResource resource = TestResource::Body(body);
  resource.honourRanges = false;
  server.Set("/f", resource);
  EXPECT_EQ(download("/f", ticking(10)), EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(out()), body);
  EXPECT_NE(ReadWholeFile(out() + ".xml").find("<TasksCount>1</TasksCount>"), std::string::npos);
}

// The file changes on the server after the probe: every task stops before writing;
// the next attempt notices the new size and starts over.
TEST_F(ClockedDownloadTest, SizeChangeAfterProbeStartsOver) {
  const std::string before = testing_support::RandomBytes(6 * MiB, 1);
  const std::string after = testing_support::RandomBytes(7 * MiB, 2);
  TestResource resource = TestResource::Body(before);
  resource.changeAfterProbe = true;
  resource.bodyAfterProbe = after;
  server.Set("/f", resource);
  EXPECT_EQ(download("/f", ticking(1000)), EC_NO_SPEED);
  const std::string partial = ReadWholeFile(out());
  EXPECT_EQ(partial.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(download("/f", ticking(1)), EC_SUCCESS);
  EXPECT_TRUE(telemetry.HasGa4("Other", "FlowError", "DL025"));
  EXPECT_EQ(ReadWholeFile(out()), after);
}

TEST_F(ClockedDownloadTest, UntrustedCertificateFails) {
  const std::string key = Path("key.pem"), cert = Path("cert.pem");
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout '" + key +
                              "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  httplib::SSLServer https(cert.c_str(), key.c_str());
  ASSERT_TRUE(https.is_valid());
  const std::string body = testing_support::RandomBytes(2 * MiB);
  https.Get("/f", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  const int port = https.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { https.listen_after_bind(); });
  while (!https.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string cdn;
  const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile("https://127.0.0.1:" + std::to_string(port) + "/f",
                                                                out(), cdn, {}, Context(&manual));
  https.stop();
  serving.join();
  EXPECT_EQ(result, EC_GET_SIZE_FAILED);
  // A certificate this system does not trust stays so: no second probe.
  EXPECT_TRUE(telemetry.HasGa4("Other", "Download", "error:60/Null/Null/Null/Null/Null/Null/Null/Null/Null"));
}

TEST(WorkerCountTest, FromProcessors) {
  const std::pair<unsigned, int> cases[] = {{1, 4}, {2, 4}, {3, 4}, {4, 6}, {8, 12}, {16, 25}};
  for (const auto& [processors, workers] : cases) EXPECT_EQ(CDownLoadImpl::workerCount(processors), workers);
}

TEST(CdnRuleTest, OnlyCdnSourcesEndOnRetries) {
  EXPECT_TRUE(CDownLoadImpl::cdnRetriesExceeded(true, 31, 10));
  EXPECT_FALSE(CDownLoadImpl::cdnRetriesExceeded(true, 30, 10));
  EXPECT_FALSE(CDownLoadImpl::cdnRetriesExceeded(false, 1000, 10));
}

class Md5Test : public EngineTest {
 protected:
  static std::string reference(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    char hex[33];
    for (unsigned i = 0; i < length; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
  }
};

TEST_F(Md5Test, MatchesEitherDigestAndWritesRecord) {
  const std::string data = testing_support::RandomBytes(3 * MiB + 1);
  const auto file = dir.Write("setup.bin", data);
  const std::string md5 = reference(data);
  EXPECT_TRUE(CDownLoadImpl::checkMD5(file.string(), md5, "", "2.5.0"));
  EXPECT_EQ(ReadWholeFile(file.string() + ".db"), "2.5.0###" + md5);
  EXPECT_TRUE(CDownLoadImpl::checkMD5(file.string(), "nope", md5, "2.5.1"));
  EXPECT_EQ(ReadWholeFile(file.string() + ".db"), "2.5.1###" + md5);
}

TEST_F(Md5Test, UpperCaseNeverMatchesButRecordIsWritten) {
  const auto file = dir.Write("setup.bin", "abc");
  std::string upper = "900150983CD24FB0D6963F7D28E17F72";
  EXPECT_FALSE(CDownLoadImpl::checkMD5(file.string(), upper, upper, "1"));
  EXPECT_EQ(ReadWholeFile(file.string() + ".db"), "1###900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(Md5Test, MissingFileHasDigestOfNothing) {
  EXPECT_TRUE(CDownLoadImpl::checkMD5(Path("none.bin"), "d41d8cd98f00b204e9800998ecf8427e", "", "v"));
}

}  // namespace
}  // namespace engine_test
