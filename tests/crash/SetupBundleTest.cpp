// The built program in its two bundle modes: "-dmp <log>" after a crash and
// "-close0N <log>" after the window closed. It packs what the work folder holds and
// sends it to the log-upload service named in its settings file, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Common/StartupConfig.h"
#include "UploadServer.h"
#include "crash/DiagnosticBundle.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using crash_test::ListZip;
using crash_test::UploadServer;
using crash_test::ZipEntry;
using testing_support::ReadWholeFile;
using testing_support::TempDir;

using testing_support::ScopedEnv;

class SetupBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(SETUP_BINARY, dir / "Setup");
    dir.Write("qm_downloader.cfg", "[Settings]\nAutoRun=1\n[Endpoints]\nlog_upload = " + server.Url() + "\n");
    // The work folder the program derives from its embedded download URL.
    const std::string url = PreReadFromXml(ReadWholeFile(SKIN_CONFIGURE_XML)).primaryUrl;
    work = crash::BundleWorkFolder(url, platform::TempPath());
    ASSERT_FALSE(work.empty()) << url;
    fs::create_directories(work);
  }

  int Run(const std::vector<std::string>& args) {
    platform::SpawnRequest request;
    request.argv = {(dir / "Setup").string()};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    platform::SpawnResult started = platform::Spawn(request);
    EXPECT_EQ(0, started.error);
    EXPECT_TRUE(started.child.Wait(60000));
    return started.child.ExitCode().value_or(-1);
  }

  TempDir dir;
  ScopedEnv tmpdir{"TMPDIR", (dir.path() / "tmp").string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
  ScopedEnv settings{"SETUP_SETTINGS_DIR", dir.path().string()};
  UploadServer server;
  fs::path work;
};

TEST_F(SetupBundleTest, BundleModesSendWhatTheWorkFolderHoldsUnderTheirCatalogue) {
  const std::string log = "Setup_20261215104100123.log";
  std::ofstream(work / log) << "the run's log\n";
  std::ofstream(work / (log + ".dmp")) << "MDMP";
  const ZipEntry logEntry{log, "the run's log\n", 8}, dumpEntry{log + ".dmp", "MDMP", 8};
  struct Case {
    std::vector<std::string> args;
    std::string catalogue;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {{"-dmp", log}, "CrashDmp", {logEntry, dumpEntry}},
      {{"-close05", log}, "close05", {logEntry}},  // a close report carries no dump
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, Run(c.args));
    auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    const auto& parts = requests.back().parts;
    ASSERT_EQ(4u, parts.size());
    EXPECT_EQ(c.catalogue, parts[3].content);
    auto entries = ListZip(parts[0].content);
    std::sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    EXPECT_EQ(c.entries, entries) << c.catalogue;
  }
  EXPECT_EQ(2u, server.Requests().size());
}

// A real crash with a proxy password in the environment: what the bundle sends holds
// the dump and the log, and neither carries the password.
TEST_F(SetupBundleTest, TheSentBundleCarriesNoProxyPassword) {
  const std::string secret = "Tr0ub4dor-p@ss/w0rd";
  ScopedEnv proxy{"http_proxy", "http://alice:" + secret + "@127.0.0.1:9"};
  ScopedEnv direct{"no_proxy", "127.0.0.1"};  // the upload service is reached directly
  ScopedEnv held{"CRASH_TEST_ADDRESS", "http://alice:" + secret + "@127.0.0.1:9"};
  ScopedEnv crashDir{"CRASH_TEST_DIR", dir.path().string()};
  const std::string log = "Setup_20261215104100124.log";
  std::ofstream(work / log) << "the run's log\n";
  platform::SpawnRequest crash;
  crash.argv = {CRASH_CHILD_PATH, "address", "0", (work / log).string()};
  platform::SpawnResult crashed = platform::Spawn(crash);
  ASSERT_EQ(0, crashed.error);
  ASSERT_TRUE(crashed.child.Wait(60000));
  ASSERT_TRUE(fs::exists(work / (log + ".dmp")));

  EXPECT_EQ(0, Run({"-dmp", log}));
  auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  auto entries = ListZip(requests.back().parts.at(0).content);
  bool dumpSent = false;
  for (const ZipEntry& e : entries) {
    dumpSent |= e.name == log + ".dmp" && e.content.size() > 1000;
    for (const std::string& piece : {secret, std::string("Tr0ub4dor"), std::string("w0rd")})
      EXPECT_EQ(std::string::npos, e.content.find(piece)) << e.name << " holds " << piece;
  }
  EXPECT_TRUE(dumpSent);
}

}  // namespace
