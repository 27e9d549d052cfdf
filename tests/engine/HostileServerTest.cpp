// Servers whose sizes are not to be trusted: one that announces more than the product
// configuration says, more than the disk holds, a disk that fills during the download,
// and a redirect loop that must not become a storm of requests.
#include <sys/mount.h>

#include <filesystem>

#include "EngineFixture.h"
#include "engine/DownLoadImpl.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::ReadWholeFile;
using testing_support::TestResource;

constexpr int64_t MiB = 1048576;

class HostileServerTest : public EngineTest {
 protected:
  EnumErrorCode Download(const std::string& url, const std::string& path, DownloadContext context) {
    std::string report;
    return CDownLoadImpl::SuperDownloadFile(
        url, path, report, [this](int64_t, int64_t) { manual.Advance(10); }, context);
  }
  testing_support::ManualClock manual;
};

// The size the server announces decides what would be written: it is checked against
// the configuration's size and the free space before any range is asked for.
TEST_F(HostileServerTest, AnnouncedSizeIsCheckedBeforeAnyRange) {
  const std::string signIn = "<!DOCTYPE html><html><body>Sign in to the hotel's network</body></html>";
  struct Case {
    const char* name;
    int64_t announced, expected, freeBytes;
    EnumErrorCode result;
    const char* log;
    int gets;          // requests for the body
    const char* page;  // served in place of the file, as application/octet-stream
  } cases[] = {
      {"10 GiB announced, the reply says 20 MB", 10 * 1024 * MiB, 20'000'000, 1LL << 50, EC_GET_SIZE_FAILED,
       " server announces 10737418240 bytes, the configuration 20000000: nothing downloaded", 0, nullptr},
      {"1 TiB announced, the reply says 1 MB", 1LL << 40, MiB, 1LL << 50, EC_GET_SIZE_FAILED,
       " server announces 1099511627776 bytes, the configuration 1048576: nothing downloaded", 0, nullptr},
      // Without an expected size, the task bound refuses what no installer needs.
      {"64 TiB announced, nothing expected", 64LL << 40, 0, 1LL << 50, EC_GET_SIZE_FAILED,
       " server announces 70368744177664 bytes, more than 68719476736 that any download may take", 0, nullptr},
      {"more than the disk holds", 12 * MiB, 0, 8 * MiB, EC_NO_SPACE,
       " not enough disk space for the download: 8388608 bytes free, 12582912 needed", 0, nullptr},
      {"a sign-in page far below the expected size", 0, 20'000'000, 1LL << 50, EC_WEB_PAGE,
       " bytes of a web page instead of the file: ", 1, signIn.c_str()},
      {"a small file far below the expected size", 0, 20'000'000, 1LL << 50, EC_GET_SIZE_FAILED,
       " the configuration 20000000: nothing downloaded", 1, "MZ\x90 not a page"},
      {"the announced size fits", 3 * MiB, 3 * MiB, 3 * MiB + 1, EC_SUCCESS, " Average speed: ", -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestResource resource;
    resource.patternSize = c.announced;
    if (c.page) {
      resource.body = c.page;
      resource.headers = {"Content-Type: application/octet-stream"};
    }
    const std::string name = std::to_string(c.announced) + "-" + std::to_string(&c - cases);
    const std::string path = "/" + name;
    server.Set(path, resource);
    DownloadContext context = Context(&manual);
    context.expectedSize = c.expected;
    context.freeBytes = [&c](const std::string&) { return c.freeBytes; };
    const std::string out = Path(name + ".bin");
    LogCapture log;
    EXPECT_EQ(Download(server.Url(path), out, context), c.result);
    EXPECT_TRUE(log.Contains(c.log));
    if (c.result != EC_SUCCESS) {
      EXPECT_EQ(server.GetCount(path), c.gets);
      EXPECT_FALSE(fs::exists(out));
      // No tasks were made, so there is no task-info file to write (or to rewrite at
      // every attempt).
      EXPECT_FALSE(fs::exists(out + ".xml"));
    }
  }
}

// A small tmpfs as the cache folder, filled (by someone else, after the check) while
// the download runs: the attempt ends as "not enough disk space" and keeps what it
// wrote; once there is room again the next attempt resumes instead of starting over.
TEST_F(HostileServerTest, DiskThatFillsEndsTheAttemptAndKeepsThePartialFile) {
  const fs::path cache = dir / "cache";
  fs::create_directories(cache);
  if (::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=6m") != 0) GTEST_SKIP() << "no tmpfs here (needs root)";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{cache};
  TestResource resource;
  resource.patternSize = 12 * MiB;
  server.Set("/big", resource);
  DownloadContext context = Context(&manual);
  context.freeBytes = [](const std::string&) { return int64_t{1} << 40; };
  const std::string out = (cache / "setup.bin").string();

  LogCapture log;
  EXPECT_EQ(Download(server.Url("/big"), out, context), EC_NO_SPACE);
  EXPECT_TRUE(
      log.Contains(" not enough disk space: the download stopped, the partial file is kept for resume: " + out));
  EXPECT_TRUE(log.Contains(" disk full at byte "));
  ASSERT_TRUE(fs::exists(out));
  const int gets = server.GetCount("/big");

  ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", MS_REMOUNT, "size=32m"), 0);
  LogCapture resumed;
  EXPECT_EQ(Download(server.Url("/big"), out, context), EC_SUCCESS);
  EXPECT_TRUE(resumed.Contains(" Load tasks from file success!"));
  const std::string file = ReadWholeFile(out);
  ASSERT_EQ(static_cast<int64_t>(file.size()), 12 * MiB);
  for (int64_t i = 0; i < 12 * MiB; i += 4093) ASSERT_EQ(file[i], testing_support::PatternByte(i)) << i;
  // Resumed from the saved positions: never more than the file was asked for again.
  const auto ranges = server.Ranges("/big");
  int64_t asked = 0;
  for (size_t i = static_cast<size_t>(gets); i < ranges.size(); ++i) {
    const size_t eq = ranges[i].find('='), dash = ranges[i].find('-');
    asked += std::stoll(ranges[i].substr(dash + 1)) - std::stoll(ranges[i].substr(eq + 1, dash - eq - 1)) + 1;
  }
  EXPECT_LE(asked, 12 * MiB + 1);
}

// A redirect loop: every probe fails at once. The engine asks at most about once a
// second (one probe's own redirects aside), on the run's clock.
TEST_F(HostileServerTest, RedirectLoopIsAskedAtMostOnceASecond) {
  server.Set("/a", TestResource::Redirect(server.Url("/b")));
  server.Set("/b", TestResource::Redirect(server.Url("/a")));
  const int64_t start = manual.TickMs();
  EXPECT_EQ(Download(server.Url("/a"), Path("loop.bin"), Context(&manual)), EC_TOO_MANY_REDIRECTS);
  const int64_t seconds = (manual.TickMs() - start) / 1000;
  const int requests = server.HeadCount("/a") + server.HeadCount("/b") + server.GetCount("/a") + server.GetCount("/b");
  EXPECT_GT(requests, 0);
  EXPECT_LE(requests, seconds + 6) << requests << " requests in " << seconds << " s";
}

}  // namespace
}  // namespace engine_test
