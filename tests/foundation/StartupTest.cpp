/*
 * Tests the pieces of start-up one by one (command line, config pre-read, work folder, instance
 * lock and beacon), then runs the whole sequence against fake hooks and compares the list of calls
 * they record. The downloader id read from the embedded config names both the lock and the window
 * class, so it links the config to the single-instance checks. Whether the lock is held by another
 * decides if a run goes on to the window, and the beacon lets a refused run raise the window of
 * the first. The fixture keeps lock files, temp folders and the module path inside one temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Common/Startup.h"
#include "Common/StartupConfig.h"
#include "ZipFixture.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/Sync.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Each label has name before text, the order the pre-read needs to recognise a key. Values are
// pasted in unescaped, so arguments must not hold quotes, ampersands or angle brackets.
std::string ConfigXml(const std::string& id, const std::string& url, const std::string& extra,
                      const std::string& support32 = "1") {
  return "<Window><VerticalLayout name=\"Product_config\"><Label name=\"Downloader_id\" text=\"" + id +
         "\"/><Label name=\"Site_id\" text=\"5\"/><Label name=\"Software_name\" text=\"Quillmarch Notes\"/>"
         "<Label name=\"Software_version\" text=\"3.4.1\"/><Label name=\"Download_url\" text=\"" +
         url + "\"/><Label name=\"Extra_download_url\" text=\"" + extra +
         "\"/><Label name=\"MainPid\" text=\"101\"/>"
         "<Label name=\"Support32System\" text=\"" +
         support32 + "\"/></VerticalLayout></Window>";
}

TEST(CommandLineTest, Forms) {
  struct Case {
    const char* args;
    RunMode mode;
    bool debug;
    const char* logName;
    const char* catalogue;
  } cases[] = {
      {"", RunMode::Normal, false, "", ""},
      {"debug", RunMode::Normal, true, "", ""},
      {"debug x", RunMode::Normal, false, "", ""},
      {"DEBUG", RunMode::Normal, false, "", ""},
      {"-dmp Notes_2026.log", RunMode::Dump, false, "Notes_2026.log", "CrashDmp"},
      {"x -dmp a b.log", RunMode::Dump, false, "a b.log", "CrashDmp"},
      {"-dmp -close01 x.log", RunMode::Dump, false, "-close01 x.log", "CrashDmp"},
      {"-close01 Notes_1.log", RunMode::CloseReport, false, "Notes_1.log", "close01"},
      {"-close07", RunMode::CloseReport, false, "", "close07"},
      {"-close", RunMode::CloseReport, false, "", "close"},
      {"-dmp", RunMode::Normal, false, "", ""},
  };
  // "debug" counts only as the whole command line and in lower case. Everything after "-dmp " is
  // the log name, spaces and further switches included, so "-dmp -close01 x.log" is a dump of
  // "-close01 x.log". A close switch without its dash becomes the catalogue, and the log name may
  // be empty; a bare "-dmp" falls back to a normal run.
  for (const auto& c : cases) {
    CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.mode, c.mode) << c.args;
    EXPECT_EQ(cl.debugConsole, c.debug) << c.args;
    EXPECT_EQ(cl.logFileName, c.logName) << c.args;
    EXPECT_EQ(cl.catalogue, c.catalogue) << c.args;
  }
}

TEST(PreReadTest, PrimaryUrlSkipsCdnAndKeepsTheFirst) {
  struct Case {
    const char* url;
    const char* extra;
    const char* primary;
  } cases[] = {{"http://cdn.h/a.exe", "http://h/Foo.exe", "http://h/Foo.exe"},
               {"http://h/A.exe", "http://h/B.exe", "http://h/A.exe"},
               {"", "http://h/dl.x/B.exe", ""},
               {"http://h/dl.x/a.exe", "", ""}};
  // Download_url is considered before Extra_download_url. In the first row the cdn address is
  // passed over and the extra Foo.exe wins; in the second both qualify and A.exe stays. When no
  // address is left the result is empty, not an error.
  for (const auto& c : cases) {
    PreReadConfig p = PreReadFromXml(ConfigXml("278", c.url, c.extra));
    EXPECT_EQ(p.primaryUrl, c.primary) << c.url << " " << c.extra;
    EXPECT_EQ(p.downloaderId, 278);
    EXPECT_EQ(p.siteId, 5);
    EXPECT_EQ(p.mainPid, 101);
    EXPECT_EQ(p.productName, "Quillmarch Notes");
  }
}

TEST(PreReadTest, BadFilesGiveDefaults) {
  const std::string files[] = {"", "not xml", "<Window/>",
                               // attributes in the other order: the keys are not recognised
                               "<Window><L><Label text=\"277\" name=\"Downloader_id\"/></L></Window>"};
  for (const auto& xml : files) {
    PreReadConfig p = PreReadFromXml(xml);
    EXPECT_EQ(p.downloaderId, 0) << xml;
    EXPECT_EQ(p.downloaderIdText, "") << xml;
  }
  EXPECT_EQ(PreReadEmbeddedConfig("not a zip").downloaderId, 0);
  // A valid zip without configure/configure.xml gives the same defaults as bytes that are no zip.
  EXPECT_EQ(PreReadEmbeddedConfig(foundation_test::MakeZip({{"other.xml", "<x/>"}})).downloaderId, 0);
  // Parsing stops at the first character that is not a digit, so "12abc" yields 12 and not the
  // default 0.
  EXPECT_EQ(PreReadFromXml(ConfigXml("12abc", "", "")).downloaderId, 12);
}

TEST(WorkFolderTest, StemOfThePrimaryUrl) {
  testing_support::TempDir dir;
  std::string temp = dir.path().string() + "/";
  // The name is cut at its first dot, so Foo.setup.exe gives Foo and not Foo.setup. The folder is
  // created by the call and returned without a trailing slash.
  EXPECT_EQ(PrepareWorkFolder("http://h/dl/Foo.setup.exe", temp), dir.path().string() + "/Foo");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Foo"));
  // A name without an extension, an empty address or an empty stem all fall back to the temp
  // folder, returned unchanged with its trailing slash.
  EXPECT_EQ(PrepareWorkFolder("http://h/path/noext", temp), temp);
  EXPECT_EQ(PrepareWorkFolder("", temp), temp);
  EXPECT_EQ(PrepareWorkFolder("http://h/.exe", temp), temp);
}

TEST(InstanceLockTest, SecondHolderIsRefusedUntilRelease) {
  testing_support::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  platform::InstanceLock a, b;
  EXPECT_EQ(a.Acquire("KVL_Downloader_5"), platform::InstanceLock::Result::Owned);
  // Two lock objects exclude each other even within one process; the fixture's holdsLock() depends
  // on this.
  EXPECT_EQ(b.Acquire("KVL_Downloader_5"), platform::InstanceLock::Result::HeldByOther);
  EXPECT_EQ(b.Acquire("KVL_Downloader_6"), platform::InstanceLock::Result::Owned);
  a.Release();
  EXPECT_EQ(b.Acquire("KVL_Downloader_5"), platform::InstanceLock::Result::Owned);
  EXPECT_EQ(platform::InstanceLock::LockPathFor("KVL_Downloader_5"), dir / "KVL_Downloader_5.lock");

  // The link points at a file that does not exist. Acquire must fail without following it, because
  // following it would create the target.
  std::filesystem::create_symlink(dir / "target", dir / "KVL_Downloader_7.lock");
  EXPECT_EQ(a.Acquire("KVL_Downloader_7"), platform::InstanceLock::Result::Failed);
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  // No folder can be created under /proc, not even by root. With both variables pointing there the
  // result is Failed, which start-up treats differently from HeldByOther.
  setenv("XDG_RUNTIME_DIR", "/proc/no-such-folder", 1);
  setenv("TMPDIR", "/proc/no-such-folder", 1);
  EXPECT_EQ(a.Acquire("KVL_Downloader_5"), platform::InstanceLock::Result::Failed);
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("TMPDIR");
}

TEST(InstanceLockTest, BeaconReceivesPokes) {
  // The process id keeps test processes running at the same time from colliding on the name.
  const std::string name = "QM_UI_Frame_test_" + std::to_string(getpid());
  EXPECT_FALSE(platform::PokeFirstInstance(name));
  platform::Event poked(true);
  platform::InstanceBeacon beacon;
  ASSERT_TRUE(beacon.Start(name, [&] { poked.Set(); }));
  platform::InstanceBeacon second;
  EXPECT_FALSE(second.Start(name, nullptr));  // the name is taken
  EXPECT_TRUE(platform::PokeFirstInstance(name));
  // The callback need not have run by the time the poke returns, so the test waits for it, for 10
  // seconds at most.
  EXPECT_TRUE(poked.WaitMs(10000));
  beacon.Stop();
  // Stop gives the name up, so a poke finds no listener, just as before Start.
  EXPECT_FALSE(platform::PokeFirstInstance(name));
}

// Start-up against fakes: every hook records its call.
class StartupTest : public ::testing::Test {
 protected:
  // The environment and module path must be in place before a test calls RunStartup, since lock
  // folder, private temp folder and firewall path all follow from them.
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    std::filesystem::create_directories(dir_ / "run");
    // Owner-only access is what the XDG base directory specification asks of a runtime folder.
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    std::filesystem::create_directories(dir_ / "tmp");
    platform::SetModulePathForTesting(dir_ / "Setup");
    archive_ = foundation_test::MakeZip({{"configure/configure.xml", xml_}});
    // The hook reads archive_ when it is called, not now, so a test can still replace the archive
    // after SetUp. The same holds for is64_ and windowOk_ below.
    hooks_.archiveBytes = [this] { return archive_; };
    hooks_.installCrashHandler = [this] { calls_.push_back("crash handler"); };
    hooks_.openDebugConsole = [this] { calls_.push_back("console"); };
    hooks_.buildDiagnosticBundle = [this](const std::string& log, const std::string& cat, const std::string& extra,
                                          const std::string& url, bool dump) {
      calls_.push_back("bundle " + log + "|" + cat + "|" + extra + "|" + url + "|" + (dump ? "dump" : "close"));
      return 0;
    };
    hooks_.setBaseInfo = [this](const BaseInfo& b) {
      base_ = b;
      calls_.push_back("base info");
    };
    hooks_.addUserLog = [this](const char* c, const char* a, const char* l, bool w) {
      calls_.push_back(std::string("event ") + c + "/" + a + "/" + l + (w ? "/wait" : ""));
    };
    hooks_.isWow64 = [this] { return is64_; };
    hooks_.showMessageBox = [this](int kind) { calls_.push_back("message box " + std::to_string(kind)); };
    hooks_.registerFirewall = [this](const std::string& path) { calls_.push_back("firewall " + path); };
    hooks_.runMainWindow = [this](const std::string& cls) {
      // The lock is probed while the hook runs, so the recorded text shows whether it was held at
      // that very moment.
      calls_.push_back("window " + cls + (holdsLock() ? " locked" : ""));
      return windowOk_;
    };
    hooks_.waitForAllThreadExit = [this] {
      calls_.push_back(std::string("wait window threads") + (holdsLock() ? " locked" : ""));
    };
    hooks_.waitTelemetryThreadExit = [this] { calls_.push_back("wait telemetry"); };
  }
  void TearDown() override {
    // These settings belong to the whole process and would otherwise leak into later tests,
    // pointing at a folder that is gone.
    platform::SetModulePathForTesting({});
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
  }
  // Whether start-up currently holds this downloader's lock.
  bool holdsLock() {
    platform::InstanceLock probe;
    // Only HeldByOther counts as held, so a lock folder that cannot be used reads as not locked.
    // The probe uses id_ and does not notice a lock taken under another downloader id.
    return probe.Acquire("KVL_Downloader_" + id_) == platform::InstanceLock::Result::HeldByOther;
  }
  std::filesystem::path privateTemp() const { return dir_ / "tmp" / ("quillmarch-setup-" + std::to_string(geteuid())); }
  void UseConfig(const std::string& xml) { archive_ = foundation_test::MakeZip({{"configure/configure.xml", xml}}); }

  testing_support::TempDir dir_;
  // A downloader id of this test process alone: window class names are machine-wide.
  std::string id_ = std::to_string(900000 + getpid() % 99999);
  // Members are initialised in the order of declaration, so cls_ and xml_ must stay below id_. An
  // id is 900000 plus a remainder: process 123456 gives 923457.
  std::string cls_ = "QM_UI_Frame_" + id_;
  // The cdn address is passed over, so the second one becomes the primary URL and its stem Foo
  // names the work folder.
  std::string xml_ = ConfigXml(id_, "http://cdn.q/a.exe", "http://127.0.0.1/b/Foo.exe");
  std::string archive_;
  StartupHooks hooks_;
  std::vector<std::string> calls_;
  BaseInfo base_;
  bool is64_ = true;
  bool windowOk_ = true;
};

TEST_F(StartupTest, NormalRunInOrder) {
  testing_support::LogCapture log;
  EXPECT_EQ(RunStartup("", hooks_), 0);
  // The window and the wait for its threads both happen under the lock, so no second instance can
  // start while window threads are still finishing.
  std::vector<std::string> expected = {"crash handler",
                                       "base info",
                                       "firewall " + (dir_ / "Setup").string(),
                                       "window " + cls_ + " locked",
                                       "wait window threads locked",
                                       "wait telemetry"};
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(base_.siteId, 5);
  EXPECT_EQ(base_.productName, "Quillmarch Notes");
  EXPECT_EQ(base_.primaryUrl, "http://127.0.0.1/b/Foo.exe");
  // Ids made by the fixture start at 900000 and so never match the two ids that turn telemetry on.
  EXPECT_FALSE(base_.telemetryFlag);
  EXPECT_EQ(base_.workFolder, (privateTemp() / "Foo").string());
  EXPECT_EQ(base_.mainPid, 101);
  EXPECT_EQ(PublishedDownloaderId(), std::stoi(id_));
  EXPECT_EQ(PublishedWindowClassName(), cls_);
  EXPECT_FALSE(holdsLock());  // released after the joins
  auto lines = log.Lines();
  // Only the last three lines are compared, so start-up may log anything before them.
  std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{" Wait exit 1", " Wait exit 2", " Wait exit 3"}));
}

TEST_F(StartupTest, DumpAndCloseModesOnlyBuildTheBundle) {
  EXPECT_EQ(RunStartup("-dmp Foo_2026.log", hooks_), 0);
  EXPECT_EQ(RunStartup("-close01 Foo_2026.log", hooks_), 0);
  EXPECT_EQ(RunStartup("debug", hooks_), 0);
  std::vector<std::string> expected = {"crash handler", "bundle Foo_2026.log|CrashDmp||http://127.0.0.1/b/Foo.exe|dump",
                                       "crash handler", "bundle Foo_2026.log|close01||http://127.0.0.1/b/Foo.exe|close",
                                       "crash handler", "console"};
  // Each of the first two runs adds two calls and returns. The third goes on as a normal run after
  // opening the console, so only the first six calls are compared. The URL in the bundle entries
  // shows that the config is read in these modes too.
  EXPECT_EQ(std::vector<std::string>(calls_.begin(), calls_.begin() + 6), expected);
}

TEST_F(StartupTest, SecondInstanceStopsUnlessAutoRun) {
  platform::InstanceLock first;
  ASSERT_EQ(first.Acquire("KVL_Downloader_" + id_), platform::InstanceLock::Result::Owned);
  EXPECT_EQ(RunStartup("", hooks_), 0);
  // The refused run stops before the base info is set, yet still returns 0.
  EXPECT_EQ(calls_, (std::vector<std::string>{"crash handler"}));

  calls_.clear();
  // The settings file lies beside the module path set in SetUp. AutoRun=1 lets the run continue
  // although the lock is held elsewhere.
  std::ofstream(dir_ / "qm_downloader.cfg") << "[Settings]\nAutoRun=1\n";
  EXPECT_EQ(RunStartup("", hooks_), 0);
  EXPECT_EQ(calls_.size(), 6u);
  // "locked" here reflects the lock still held by first, not one taken by this run.
  EXPECT_EQ(calls_[3], "window " + cls_ + " locked");
}

TEST_F(StartupTest, SecondInstancePokesTheFirstWindow) {
  platform::Event raised(true);
  platform::InstanceLock firstLock;
  ASSERT_EQ(firstLock.Acquire("KVL_Downloader_" + id_), platform::InstanceLock::Result::Owned);
  platform::InstanceBeacon first;
  // The beacon listens under the window class name, which a second run can work out from the same
  // downloader id.
  ASSERT_TRUE(first.Start(cls_, [&] { raised.Set(); }));
  EXPECT_EQ(RunStartup("", hooks_), 0);
  EXPECT_TRUE(raised.WaitMs(10000));
  EXPECT_EQ(calls_, (std::vector<std::string>{"crash handler"}));
}

// The beacon only raises a window: without the lock held, a listener under our name
// (a stale or foreign one) does not stop start-up.
TEST_F(StartupTest, ListenerWithoutTheLockDoesNotStopUs) {
  platform::Event raised(true);
  platform::InstanceBeacon stranger;
  ASSERT_TRUE(stranger.Start(cls_, [&] { raised.Set(); }));
  EXPECT_EQ(RunStartup("", hooks_), 0);
  EXPECT_EQ(calls_.size(), 6u);
  // Poking belongs to the path of a run that was refused the lock, and this run got it.
  EXPECT_FALSE(raised.IsSet());
}

TEST_F(StartupTest, FirstInstanceRaisesItsWindowWhenPoked) {
  platform::Event raised(true);
  hooks_.raiseMainWindow = [&] { raised.Set(); };
  // The nested run starts inside the window hook because that is when the first instance holds its
  // lock and listens for pokes.
  hooks_.runMainWindow = [&](const std::string& cls) {
    // A later instance starts while this window runs.
    StartupHooks later = hooks_;
    // The later run must be refused, so opening a window fails the test.
    later.runMainWindow = [](const std::string&) {
      ADD_FAILURE() << "second window";
      return true;
    };
    RunStartup("", later);
    // A poke that never arrives makes the hook return false, which start-up takes as a window that
    // could not be created; the IsSet check below then fails.
    return raised.WaitMs(10000);
  };
  EXPECT_EQ(RunStartup("", hooks_), 0);
  EXPECT_TRUE(raised.IsSet());
}

TEST_F(StartupTest, ThirtyTwoBitRefusal) {
  // "0" for Support32System together with is64_ = false is the refused combination; the second
  // half of the test keeps the config and changes only is64_.
  UseConfig(ConfigXml(id_, "http://127.0.0.1/Foo.exe", "", "0"));
  is64_ = false;
  EXPECT_EQ(RunStartup("", hooks_), 0);
  // The base info comes before the event. The double slash is the empty action part, and the event
  // is sent with its wait flag set before the message box appears.
  EXPECT_EQ(calls_, (std::vector<std::string>{"crash handler", "base info", "event Other/32bitStartupForbided//wait",
                                              "message box 13"}));
  EXPECT_TRUE(holdsLock());  // left to the end of the process
  // The refusal path keeps the lock, so it is released by hand before the next run.
  ReleaseInstanceMutex();
  calls_.clear();
  is64_ = true;
  EXPECT_EQ(RunStartup("", hooks_), 0);
  EXPECT_EQ(calls_.size(), 6u);
}

TEST_F(StartupTest, DamagedArchiveStartsWithDefaults) {
  archive_ = "this is not a zip";
  testing_support::LogCapture log;
  EXPECT_EQ(RunStartup("", hooks_), 0);
  // Nor does "locked" appear: start-up holds the lock for id 0, while the probe asks for id_.
  EXPECT_EQ(calls_[3], "window ");  // no class name without a downloader id
  EXPECT_EQ(base_.primaryUrl, "");
  // With no primary URL there is no stem, so the private temp folder itself, with its slash, is
  // the work folder.
  EXPECT_EQ(base_.workFolder, privateTemp().string() + "/");
  EXPECT_FALSE(base_.telemetryFlag);
  EXPECT_EQ(PublishedDownloaderId(), 0);
  bool logged = false;
  for (const auto& l : log.Lines()) logged = logged || l.find("skin archive missing or not a zip") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "run/KVL_Downloader_0.lock"));
}

TEST_F(StartupTest, UnwritableLockFolderRunsWithoutProtection) {
  testing_support::LogCapture log;
  setenv("XDG_RUNTIME_DIR", "/proc/no-such-folder", 1);
  setenv("TMPDIR", "/proc/no-such-folder", 1);
  EXPECT_EQ(RunStartup("", hooks_), 0);
  // A lock that fails, unlike one held by another, does not stop start-up: the full sequence of
  // six calls still runs.
  EXPECT_EQ(calls_.size(), 6u);
  EXPECT_EQ(base_.workFolder, "");  // no private folder: no work folder either
  EXPECT_TRUE(log.Contains(" running without single-instance protection"));
}

TEST_F(StartupTest, WindowThatCannotBeCreatedEndsAtOnce) {
  windowOk_ = false;
  EXPECT_EQ(RunStartup("", hooks_), 0);
  // With no window there are no window threads to join, so neither wait hook is called after it.
  EXPECT_EQ(calls_.back(), "window " + cls_ + " locked");
}

TEST(TelemetryFlagTest, OnlyForTheTwoIds) {
  for (int id : {277, 278}) EXPECT_TRUE(TelemetryFlagFor(id)) << id;
  // The match is exact: the neighbours 276 and 279 and the negative id stay off.
  for (int id : {0, 276, 279, -277}) EXPECT_FALSE(TelemetryFlagFor(id)) << id;
}

TEST(WaitForAllThreadExitTest, JoinsEachSlotWithItsLimit) {
  platform::JoinableThread a("a", [] {}), stuck;
  // Shared: the detached thread may outlive this test's frame.
  auto release = std::make_shared<platform::Event>(true);
  stuck.Start("stuck", [release] { release->WaitMs(60000); });
  // Null slots are allowed and skipped. The stuck thread sits between empty ones, so a wait that
  // ended at the first gap would miss it.
  platform::JoinableThread* slots[5] = {&a, nullptr, &stuck, nullptr, nullptr};
  WaitForAllThreadExit(slots, 10);
  EXPECT_FALSE(a.Joinable());
  EXPECT_FALSE(stuck.Joinable());  // detached after its limit
  // Lets the detached thread end now instead of sleeping out its 60 seconds.
  release->Set();
}

}  // namespace
