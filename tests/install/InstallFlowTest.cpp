// The flow's behaviour around the pipeline: the checks before an install, the progress
// timers, the download-information fetch and the end of the wait for the bar.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "InstallFixture.h"
#include "platform/Endpoints.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace fs = std::filesystem;
using install::InstallFlow;
using testing::ElementsAre;
using testing_support::LogCapture;

namespace install_test {
namespace {

class FlowTest : public InstallFlowTest {
 protected:
  // A remote configuration with a package size, loaded as if fetched before the click.
  void LoadRemote(InstallFlow& flow, const std::string& size) {
    update.SetReply(RemoteReply({{"Filesize", size}}));
    flow.AsyncGetCbsInfoThreadFunc();
    ASSERT_EQ(configure.getSource(), Remote);
    telemetry.Clear();
  }
};

// No install is begun: the path and the folder must be available from the flow alone. MatchesRegex
// compares the whole string, so the 17 digits have to be followed directly by the extension.
TEST_F(FlowTest, RunLogFileLiesInTheDownloadFolderNamedByTheLaunchTime) {
  auto flow = MakeFlow();
  EXPECT_THAT(
      flow->RunLogFilePath(),
      testing::MatchesRegex(platform::TempPath() + "QuillmarchNotes_setup/QuillmarchNotes_setup_[0-9]{17}\\.log"));
  EXPECT_TRUE(fs::is_directory(flow->DownloadFolder()));
}

// A refused private temporary folder leaves the run without a log file, never with one
// beside the root of the file system.
TEST_F(FlowTest, WithoutAPrivateTemporaryFolderThereIsNoLogFile) {
  // TMPDIR names a file (no folder can be made in it), and the cache folder that would
  // serve instead is open to other users: there is no private folder anywhere.
  const fs::path notAFolder = dir.Write("not-a-folder", "x");
  tmpdir.reset();
  tmpdir = std::make_unique<ScopedEnv>("TMPDIR", notAFolder.string());
  const fs::path open = dir / "home/.cache/quillmarch-setup/temp";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);  // other users may write there: refused
  auto flow = MakeFlow();
  EXPECT_EQ(flow->RunLogFilePath(), "");
}

// ---- Progress timers ---------------------------------------------------------------

TEST_F(FlowTest, StartTimerSetsOnePercentOnce) {
  auto flow = MakeFlow();
  // The timer is registered by hand because OnTimer is called directly here. The empty set at the
  // end then proves that the handler stopped its own timer.
  window.SetTimer(install::TIMER_STARTPROGRESS_ID, 1000);
  flow->OnTimer(install::TIMER_STARTPROGRESS_ID);
  EXPECT_EQ(window.InstallProgress(), 1);
  EXPECT_TRUE(window.ActiveTimers().empty());
}

TEST_F(FlowTest, VerifyTimerCreepsToNinetyAndStopsWhenVerified) {
  auto flow = MakeFlow();
  window.SetProgress(85);
  window.SetTimer(install::TIMER_VERIFYPROGRESS_ID, 2000);
  // More ticks than the way from 85 to 90 needs. OnTimer is called even after the timer is gone,
  // so this also shows that further ticks do not push the bar past 90.
  for (int i = 0; i < 10; ++i) flow->OnTimer(install::TIMER_VERIFYPROGRESS_ID);
  EXPECT_EQ(window.InstallProgress(), 90);
  EXPECT_TRUE(window.ActiveTimers().empty());

  window.SetProgress(86);
  window.SetTimer(install::TIMER_VERIFYPROGRESS_ID, 2000);
  // With verification marked as done, the next tick only stops the timer: the bar stays at 86
  // instead of creeping on.
  flow->SetVerificationDoneForTesting(1);
  flow->OnTimer(install::TIMER_VERIFYPROGRESS_ID);
  EXPECT_EQ(window.InstallProgress(), 86);
  EXPECT_TRUE(window.ActiveTimers().empty());
}

TEST_F(FlowTest, InstallerEndingAtNinetyThreeRunsTheBarToItsEndBeforeSignalling) {
  auto flow = MakeFlow();
  LogCapture log;
  window.SetProgress(93);
  window.SetTimer(install::TIMER_INSTALLPROGRESS_ID, 5000);
  flow->SetInstallerFinishedForTesting(true);
  // The tick that finds the installer finished does not move the bar; it replaces the install
  // timer with the one that runs the bar to its end.
  flow->OnTimer(install::TIMER_INSTALLPROGRESS_ID);
  EXPECT_THAT(window.ActiveTimers(), ElementsAre(install::TIMER_ATLASTPROGRESS_ID));
  EXPECT_EQ(window.InstallProgress(), 93);
  std::vector<int> seen;
  // Ends only when the handler kills its timer. The check inside holds before each tick, so the
  // finish can be signalled no earlier than by the tick that also stops the timer.
  while (!window.ActiveTimers().empty()) {
    EXPECT_FALSE(flow->ProgressFinished());
    flow->OnTimer(install::TIMER_ATLASTPROGRESS_ID);
    seen.push_back(window.InstallProgress());
  }
  // Six ticks raise the bar from 93 to 99. The seventh would make 100: the bar is held at 99, the
  // timer stops and ProgressFinished turns true.
  EXPECT_THAT(seen, ElementsAre(94, 95, 96, 97, 98, 99, 99));
  EXPECT_TRUE(flow->ProgressFinished());
  // The logged number is the value the tick worked out, not what the bar shows: 94 while the bar
  // stands at 93, and 100 while it stands at 99.
  EXPECT_TRUE(log.Contains(" TIMER_INSTALLPROGRESS_ID: 1, 94"));
  EXPECT_TRUE(log.Contains(" TIMER_ATLASTPROGRESS_ID: 1, 100"));
}

TEST_F(FlowTest, InstallTimerCreepsWhileTheInstallerRunsAndNeverReachesTheEnd) {
  auto flow = MakeFlow();
  window.SetProgress(90);
  window.SetTimer(install::TIMER_INSTALLPROGRESS_ID, 5000);
  // Twenty ticks are more than the nine steps from 90 to 99. The bar stops there and so does the
  // timer, but as the installer has not ended, ProgressFinished must stay false.
  for (int i = 0; i < 20; ++i) flow->OnTimer(install::TIMER_INSTALLPROGRESS_ID);
  EXPECT_EQ(window.InstallProgress(), 99);
  EXPECT_TRUE(window.ActiveTimers().empty());
  EXPECT_FALSE(flow->ProgressFinished());
}

// ---- The end of the install ------------------------------------------------------------

TEST_F(FlowTest, ClosingTheWindowEndsThePipelineWaitingForTheBar) {
  // Serve comes first, because RemoteReply copies the MD5 and size it records.
  Serve(BuildInstaller("product=Quillmarch Notes", Signer::Trusted));
  update.SetReply(RemoteReply());
  auto flow = MakeFlow();
  ASSERT_EQ(flow->BeginInstallTask(), 0);
  // The window thread never ticks, so the bar stays below its end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls because nobody runs RunUntilEnd here; the deadline keeps a stuck pipeline from hanging
  // the test.
  while (!flow->InstallerFinished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(flow->InstallerFinished());
  // Without this call the pipeline would go on waiting for a bar that nothing moves.
  // WaitForThreads returning true shows that the close released it.
  flow->OnWindowClosing();
  EXPECT_TRUE(flow->WaitForThreads(30000));
  // The list must match exactly, so a closed window also gets no ending message such as
  // WM_INSTALL_DONE.
  EXPECT_THAT(window.PostedMessages(), ElementsAre(install::WM_VERIFY_START, install::WM_INSTALLER_STARTED));
  EXPECT_EQ(window.startClicks.load(), 0);  // a closed window starts nothing
}

TEST_F(FlowTest, NegativeInstallTimeOutMeansTheDefault) {
  Serve(BuildInstaller("product=Quillmarch Notes", Signer::Trusted));
  // Nothing listens on this port, so the fetch fails and the flow falls back on the embedded
  // configuration, the one that carries the negative time-out.
  platform::OverrideEndpoint("update_service", "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  // Replaced before MakeFlow, which passes on the object that layout points to at that moment.
  layout = std::make_unique<ArchiveLabelSource>(EmbeddedXml({{"InstallTimeout", "-5"}}));
  install::FlowHooks hooks;
  int waits = 0;
  // Claims each time that the installer is still running and returns at once, so the number of
  // calls measures the limit without real waiting.
  hooks.waitInstaller = [&waits](platform::ChildProcess& child, int64_t) {
    ++waits;
    return false;
  };
  auto flow = MakeFlow(hooks);
  ASSERT_EQ(flow->BeginInstallTask(), 0);
  EXPECT_EQ(window.RunUntilEnd(*flow), install::WM_INSTALL_TIMEOUT);
  // waits is written on a thread of the flow, so it is read only after the threads were waited
  // for.
  flow->WaitForThreads(30000);
  // 242 calls are what the default limit amounts to; a limit taken from -5 would not get that far.
  EXPECT_EQ(waits, 242);
}

// ---- Checks before an install -----------------------------------------------------------

TEST_F(FlowTest, RunningProductStopsTheInstallOnlyOnAnExactNameMatch) {
  // A process whose executable carries the product's process name, a name of this test
  // program's own, so that other tests running meanwhile do not see it.
  const std::string name = "QmRunning" + std::to_string(::getpid());
  // The copy gets a name of its own because the check goes by the executable's name, not by what
  // the program does.
  const fs::path app = dir / "bin" / name;
  fs::create_directories(app.parent_path());
  fs::copy_file("/bin/sleep", app);
  auto started = platform::Spawn({{app.string(), "30"}, {}});
  ASSERT_EQ(started.error, 0);
  // Gives the child time to replace itself with the copied program, so that its new name is
  // visible.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::string otherCase = name;
  // The cast to unsigned char is needed because tolower is undefined for negative values.
  for (char& c : otherCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  update.SetReply(RemoteReply({{"Process_name", otherCase}}));
  auto flow = MakeFlow();
  flow->AsyncGetCbsInfoThreadFunc();
  // The result reads opposite to the method's name: true means that no matching process was found
  // and the install may go on.
  EXPECT_TRUE(flow->AppIsRunning());  // case differs: not the product

  update.SetReply(RemoteReply({{"Process_name", name}}));
  // The process name comes from the fetched record, so the changed reply takes effect only after
  // another fetch. The telemetry is cleared next, or the fetch's own event would show up in the
  // list compared below.
  flow->AsyncGetCbsInfoThreadFunc();
  telemetry.Clear();
  LogCapture log;
  EXPECT_EQ(flow->BeginInstallTask(), -1);
  EXPECT_THAT(FlowEvents(), ElementsAre("ga4|Other|FlowError|DL024"));
  EXPECT_THAT(window.Boxes(), ElementsAre(3));
  EXPECT_TRUE(log.Contains("app is running"));
  ::kill(started.child.Pid(), SIGKILL);
  // Collects the killed child, so it neither lingers as a zombie nor runs out its 30 seconds.
  started.child.Wait(5000);
}

TEST_F(FlowTest, FreeSpaceRules) {
  // The pipelines that start fail twelve times at once; their pauses cost nothing here.
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  struct Case {
    const char* name;
    uint64_t tempFree, installFree, roomiestFree;
    int first;                        // EnoughFreeSpace on the first call
    std::vector<std::string> events;  // of BeginInstallTask
    bool started;
    // Started: the download goes to a private folder in the install folder. Refused:
    // the bytes the failure names as needed in the install folder.
    bool privateDownload;
    int64_t needed;
  } cases[] = {
      // Equal counts as too small; the install folder's filesystem then takes the
      // download (three times the package: the download and the product).
      {"TempTooSmallInstallDriveTakesTheDownload",
       1000,
       3001,
       0,
       -1,
       {"ga4|Other|FlowError|DL008", "ga4|Other|NoEnoughSpace|download_1000", "error|Download|DownloadEnvReady"},
       true,
       true,
       0},
      {"NeitherHasRoom",
       1000,
       3000,
       0,
       -1,
       {"ga4|Other|FlowError|DL008", "ga4|Other|NoEnoughSpace|download_1000"},
       false,
       false,
       3000},
      // Same filesystem: three times the package is needed on the install drive.
      {"SameDriveNeedsThreeTimes",
       1 << 30,
       3000,
       0,
       -2,
       {"ga4|Other|FlowError|DL008", "ga4|Other|NoEnoughSpace|install_3000"},
       false,
       false,
       3000},
      {"RoomierDriveTakesOver", 1 << 30, 3000, 1 << 30, -2, {"error|Download|DownloadEnvReady"}, true, false, 0},
      {"Enough", 1 << 30, 3001, 0, 1, {"error|Download|DownloadEnvReady"}, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInstallWindow w;
    const std::string installFolder = (dir / "tmp" / "Product").string();
    w.SetInstallFolder(installFolder);
    install::FlowHooks hooks = Hooks();
    const std::string roomy = (dir / "roomy").string();
    hooks.freeBytes = [&](const std::string& path) -> std::optional<uint64_t> {
      if (path.rfind(roomy, 0) == 0) return c.roomiestFree;
      if (path == platform::TempPath()) return c.tempFree;
      return c.installFree;
    };
    hooks.fixedDrives = [&] { return std::vector<std::string>{(dir / "tmp").string(), roomy}; };
    std::vector<std::string> targets;
    std::vector<unsigned> modes;
    hooks.download = [&](const std::string&, const std::string& path, std::string&,
                         const CDownLoadImpl::ProgressCallback&) {
      targets.push_back(path);
      struct stat st {};
      modes.push_back(::stat(fs::path(path).parent_path().c_str(), &st) == 0 ? st.st_mode & 07777 : 0);
      return EC_NO_SPEED;
    };
    InstallFlow flow(w, configure, *layout, hooks);
    update.SetReply(RemoteReply({{"Filesize", "1000"}}));
    flow.AsyncGetCbsInfoThreadFunc();
    int64_t needed = 0;
    EXPECT_EQ(flow.EnoughFreeSpace(1000, needed), c.first);
    telemetry.Clear();
    const int begun = flow.BeginInstallTask();
    EXPECT_EQ(begun, c.started ? 0 : -1);
    flow.WaitForThreads(30000);
    auto events = FlowEvents();
    events.resize(std::min(events.size(), c.events.size()));
    EXPECT_EQ(events, c.events);
    if (!c.started) {
      EXPECT_THAT(w.PostedMessages(), ElementsAre(install::WM_NO_SPACE));
      // The failure names the folder to change and what it needs.
      const install::FailureDetail failure = flow.Failure();
      EXPECT_EQ(failure.cause, install::FailureCause::NoSpace);
      EXPECT_EQ(failure.folder, w.GetInstallFolder());
      EXPECT_EQ(failure.neededBytes, c.needed);
    }
    if (std::string(c.name) == "RoomierDriveTakesOver") EXPECT_EQ(w.GetInstallFolder(), roomy + "/Product");
    if (!c.started) continue;
    ASSERT_FALSE(targets.empty());
    const std::string privatePrefix = installFolder + "/" + InstallFlow::PRIVATE_DOWNLOAD_PREFIX;
    EXPECT_EQ(targets.front().rfind(privatePrefix, 0) == 0, c.privateDownload) << targets.front();
    if (c.privateDownload) {
      EXPECT_EQ(modes.front(), 0700u);
      // Every attempt failed: the private folder went with the run, and with it the
      // install folder that the run made and that stayed empty.
      EXPECT_FALSE(fs::exists(fs::path(targets.front()).parent_path()));
      EXPECT_EQ(flow.PrivateDownloadFolder(), "");
    }
  }
}

// Install paths past the old 260 characters are taken as they are up to the system's
// limits; past them the box says so and nothing is made (never a shortened folder).
TEST_F(FlowTest, LongInstallPathsUpToTheSystemsLimits) {
  const std::string base = (dir / "long").string();
  struct Case {
    const char* name;
    std::string folder;
    bool accepted;
  } cases[] = {
      {"PastTheOld260", base + "/" + std::string(200, 'a') + "/" + std::string(200, 'b'), true},
      {"NameOfNameMax", base + "/" + std::string(NAME_MAX, 'c'), true},
      // Three bytes a character: 100 characters are 300 bytes, past NAME_MAX.
      {"NamePastNameMaxInBytes",
       base + "/" +
           [] {
             std::string name;
             for (int i = 0; i < 100; ++i) name += "\xE6\xB5\x8B";
             return name;
           }(),
       false},
      {"PathPastPathMax",
       base +
           [] {
             std::string tail;
             while (tail.size() < PATH_MAX) tail += "/" + std::string(200, 'd');
             return tail;
           }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    telemetry.Clear();
    FakeInstallWindow w;
    w.SetInstallFolder(c.folder);
    InstallFlow flow(w, configure, *layout, Hooks());
    EXPECT_EQ(flow.PrepareInstallEnvironment(), c.accepted);
    std::error_code ec;
    EXPECT_EQ(fs::is_directory(c.folder, ec), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(w.Boxes().empty());
    } else {
      EXPECT_THAT(w.Boxes(), ElementsAre(install::BOX_PATH_TOO_LONG));
      EXPECT_THAT(FlowEvents(), ElementsAre("ga4|Other|FlowError|DL009"));
      EXPECT_FALSE(fs::exists(base));
    }
    fs::remove_all(base, ec);
  }
}

// A cancel during the download takes away the install folder the run made while it is
// still empty, and nothing else: not a folder that was there before, not one that holds
// anything.
TEST_F(FlowTest, CancelDuringTheDownloadLeavesNoEmptyProductFolder) {
  struct Case {
    const char* name;
    bool existedBefore;
    bool fileInside;  // something arrives in it during the download
    bool kept;
  } cases[] = {
      {"MadeByTheRunAndEmpty", false, false, false},
      {"ThereBefore", true, false, true},
      {"MadeButNotEmpty", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = dir / c.name;
    const fs::path folder = parent / "Vendor" / "Quillmarch Notes";
    fs::create_directories(parent);
    if (c.existedBefore) fs::create_directories(folder);
    FakeInstallWindow w;
    w.SetInstallFolder(folder.string());
    install::FlowHooks hooks = Hooks();
    InstallFlow* running = nullptr;
    hooks.download = [&](const std::string&, const std::string&, std::string&, const CDownLoadImpl::ProgressCallback&) {
      EXPECT_TRUE(fs::is_directory(folder));
      if (c.fileInside) dir.Write(fs::relative(folder / "notes.txt", dir.path()).string(), "kept");
      running->OnWindowClosing();  // the user closes the window
      return EC_STOPPED;
    };
    InstallFlow flow(w, configure, *layout, hooks);
    running = &flow;
    ASSERT_EQ(flow.BeginInstallTask(), 0);
    ASSERT_TRUE(flow.WaitForThreads(30000));
    EXPECT_EQ(fs::exists(folder), c.kept);
    // The run made "Vendor" too: it goes with an empty product folder, stays otherwise.
    EXPECT_EQ(fs::exists(parent / "Vendor"), c.kept);
    EXPECT_TRUE(fs::is_directory(parent));
    if (c.fileInside) EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  }
}

TEST_F(FlowTest, PackageSizeZeroAndEmbeddedConfigurationSkipTheSpaceCheck) {
  install::FlowHooks hooks = Hooks();
  int queries = 0;
  // Reports no space at all, so a check that did run would refuse the install; the counter shows
  // in addition that nobody asked.
  hooks.freeBytes = [&queries](const std::string&) {
    ++queries;
    return std::optional<uint64_t>(0);
  };
  auto flow = MakeFlow(hooks);
  int64_t needed = 0;
  EXPECT_EQ(flow->EnoughFreeSpace(0, needed), 1);
  // Loads the record from the embedded layout rather than from a reply, the case in which
  // PrepareInstallEnvironment has to go ahead without a query.
  configure.loadFromLayout(*layout, true);
  EXPECT_TRUE(flow->PrepareInstallEnvironment());
  EXPECT_EQ(queries, 0);
  EXPECT_EQ(window.Pages(), std::make_pair(1, 1));
}

TEST_F(FlowTest, InstallFolderThatCannotBeMadeOrPassedIsRefused) {
  // A plain file where the first folder needs a directory, so creating "sub" below it must fail.
  // The second folder could be created, but its quote character makes it unfit to be passed on.
  dir.Write("afile", "x");
  for (const std::string& folder : {(dir / "afile" / "sub").string(), (dir / "with\"quote").string()}) {
    SCOPED_TRACE(folder);
    telemetry.Clear();
    FakeInstallWindow w;
    w.SetInstallFolder(folder);
    InstallFlow flow(w, configure, *layout, Hooks());
    EXPECT_FALSE(flow.PrepareInstallEnvironment());
    EXPECT_THAT(FlowEvents(), ElementsAre("ga4|Other|FlowError|DL009"));
    EXPECT_THAT(w.Boxes(), ElementsAre(4));
    // For the quoted name this shows that the refusal comes before anything is created on disk.
    EXPECT_FALSE(fs::exists(folder));
  }
}

// A folder nobody here may write, root included: a read-only bind mount of it in a mount
// namespace of this test's own when root, else mode 0555.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    if (::geteuid() != 0) {
      ready_ = ::chmod(folder.c_str(), 0555) == 0;
      return;
    }
    static const bool ownNamespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    mounted_ = ownNamespace && ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    ready_ = mounted_ && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    else ::chmod(folder_.c_str(), 0755);
  }
  bool Ready() const { return ready_; }

 private:
  fs::path folder_;
  bool mounted_ = false, ready_ = false;
};

// A home that cannot be written: the box names the folder in the way, for the install
// folder as for the work folder, instead of an invalid path or a failed connection.
TEST_F(FlowTest, FolderThatCannotBeWrittenIsNamed) {
  const fs::path readOnly = dir / "home";
  ReadOnlyFolder guard(readOnly);
  if (!guard.Ready()) GTEST_SKIP() << "no read-only folder can be made here";
  {
    SCOPED_TRACE("install folder");
    FakeInstallWindow w;
    w.SetInstallFolder((readOnly / ".local/share/Quillmarch Notes").string());
    InstallFlow flow(w, configure, *layout, Hooks());
    LogCapture log;
    EXPECT_FALSE(flow.PrepareInstallEnvironment());
    EXPECT_THAT(w.Boxes(), ElementsAre(install::BOX_FOLDER_NOT_WRITABLE));
    EXPECT_THAT(w.BoxFolders(), ElementsAre(readOnly.string()));
    EXPECT_TRUE(log.Contains(" install folder cannot be made, not writable: " + readOnly.string()));
    EXPECT_FALSE(fs::exists(readOnly / ".local"));
  }
  {
    SCOPED_TRACE("work folder");
    setenv("TMPDIR", (readOnly / "tmp").c_str(), 1);
    FakeInstallWindow w;
    w.SetInstallFolder(InstallFolder());
    InstallFlow flow(w, configure, *layout, Hooks());
    EXPECT_EQ(flow.RunLogFilePath(), "");  // the log goes elsewhere (the window's fallback)
    LogCapture log;
    EXPECT_FALSE(flow.PrepareInstallEnvironment());
    EXPECT_THAT(w.Boxes(), ElementsAre(install::BOX_FOLDER_NOT_WRITABLE));
    EXPECT_THAT(w.BoxFolders(), ElementsAre(readOnly.string()));
    EXPECT_TRUE(log.Contains(" no work folder: " + (readOnly / "tmp").string()));
  }
}

TEST_F(FlowTest, PendingRenameInsideTheFolderIsReported) {
  auto flow = MakeFlow();
  const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  using platform::Hive;
  // Nothing has been written under the key yet, and a missing value must count as no pending
  // rename.
  EXPECT_FALSE(flow->IsFolderInUse("/opt/Notes"));
  // The first entry also tests the folder boundary: /opt/Notes2 begins with the text /opt/Notes
  // but does not lie inside it.
  platform::SettingsStore::WriteMultiString(Hive::LocalMachine, key, "PendingFileRenameOperations",
                                            {"\\??\\/opt/Notes2/a.dll", "", "\\??\\/opt/Notes/b.dll", ""});
  EXPECT_FALSE(flow->IsFolderInUse("/opt/Notes"));  // the list ends at its first empty string
  platform::SettingsStore::WriteMultiString(Hive::LocalMachine, key, "PendingFileRenameOperations",
                                            {"\\??\\/opt/Notes/b.dll", ""});
  EXPECT_TRUE(flow->IsFolderInUse("/opt/Notes"));
  // The comparison keeps case, as paths on this platform do.
  EXPECT_FALSE(flow->IsFolderInUse("/opt/notes"));
}

TEST_F(FlowTest, ServiceStopIsBoundedAndTakesItsUnitFromSettings) {
  // The pauses between polls run on this clock, so the whole stop limit passes without real
  // waiting.
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  std::vector<std::vector<std::string>> commands;
  install::FlowHooks hooks = Hooks();
  // A result of 0 from is-active means that the unit is running, so this command runner describes
  // a service that accepts the stop and yet stays up.
  hooks.runCommand = [&commands](const std::vector<std::string>& argv) {
    commands.push_back(argv);
    return 0;  // active, stop accepted, and never stops
  };
  update.SetReply(RemoteReply({{"Software_id", "6"}}));
  auto flow = MakeFlow(hooks);
  flow->AsyncGetCbsInfoThreadFunc();
  flow->StopProductService();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_THAT(commands[0], ElementsAre("systemctl", "is-active", "--quiet", "--", "QuillmarchWinAdService"));
  EXPECT_THAT(commands[1], ElementsAre("systemctl", "stop", "--no-block", "--", "QuillmarchWinAdService"));
  // One check and one stop request, then a poll for each full second of the limit. The exact count
  // shows that the polling gives up at the limit.
  EXPECT_EQ(commands.size(), 2u + InstallFlow::SERVICE_STOP_LIMIT_MS / 1000);

  commands.clear();
  // The setting is stored under the software id, here 6, and replaces the built-in unit name seen
  // in the first half.
  platform::SettingsStore::WriteString(platform::Hive::LocalMachine, install::SERVICE_SETTINGS_KEY, "6",
                                       "notes-helper.service");
  hooks.runCommand = [&commands](const std::vector<std::string>& argv) {
    commands.push_back(argv);
    // The command is counted before the answer: the check and the stop are numbers 1 and 2 and
    // return 0, the first poll is number 3 and returns 3, which reads as no longer active.
    return commands.size() <= 2 ? 0 : 3;  // stopped at the first poll
  };
  // Shares configure with the first flow, so the software id 6 fetched there still applies without
  // another fetch.
  InstallFlow other(window, configure, *layout, hooks);
  other.StopProductService();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1].back(), "notes-helper.service");

  commands.clear();
  update.SetReply(RemoteReply({{"Software_id", "7"}}));
  other.AsyncGetCbsInfoThreadFunc();
  other.StopProductService();
  EXPECT_TRUE(commands.empty());  // no service for this product
}

// ---- Download information -----------------------------------------------------------

TEST_F(FlowTest, AsyncFetchFillsTheRecordUnlessThePipelineStarted) {
  // The reply is wrapped in other markup to show that the element is found inside a larger text.
  update.SetReply("<html>" + RemoteReply() + "</html>");
  auto flow = MakeFlow();
  flow->AsyncGetCbsInfoThreadFunc();
  EXPECT_EQ(configure.getSource(), Remote);
  // SoftWareID carries 277, the first value given to configure, and not the 101 that the reply
  // calls Software_id.
  EXPECT_EQ(configure.getQueryUrl(), update.Url("/queryDownloader?LanguageId=1033&SoftWareID=277&SiteID=1"));
  EXPECT_THAT(FlowEvents(), ElementsAre("ga4|Other|AsyncGetCbsTime|*"));
  EXPECT_EQ(update.Queries(), std::vector<std::string>{"LanguageId=1033&SoftWareID=277&SiteID=1"});

  // A pipeline that found no usable URL marks the record unloaded; a late asynchronous
  // answer is then dropped.
  update.SetReply(RemoteReply({{"Download_url", "http://cdn.h/a.exe"}, {"Extra_download_url", ""}}));
  // A record of its own, since the fixture's configure was already filled by the first half.
  CConfigure fresh(277, 1033, 1);
  FakeInstallWindow w;
  w.SetInstallFolder(InstallFolder());
  InstallFlow second(w, fresh, *layout, Hooks());
  ASSERT_EQ(second.BeginInstallTask(), 0);
  EXPECT_EQ(w.RunUntilEnd(second), install::WM_DOWNLOAD_FAILED);
  second.WaitForThreads(30000);
  ASSERT_EQ(fresh.getState(), 1);
  // A complete, usable answer is on offer now, so a state that remains 1 can only mean that the
  // late answer was dropped and not that the fetch failed.
  update.SetReply(RemoteReply());
  LogCapture log;
  second.AsyncGetCbsInfoThreadFunc();
  EXPECT_TRUE(log.Contains(" GetDownloaderInfo(Async) abandon"));
  EXPECT_EQ(fresh.getState(), 1);
}

TEST_F(FlowTest, ReplyWithoutClosingTagLeavesTheRecordUnloaded) {
  // The download address is complete, but the Downloader element is never closed; the record must
  // not be filled from such a part.
  update.SetReply("<Downloader><Download_url>http://h/a.exe</Download_url>");
  auto flow = MakeFlow();
  flow->AsyncGetCbsInfoThreadFunc();
  EXPECT_EQ(configure.getState(), 1);
  EXPECT_FALSE(configure.getReplyText());
}

// Replies that did not arrive whole are no replies, even when they begin with a
// complete element: longer than the bound (a long one, an endless one) or cut. The
// record stays unloaded (the pipeline then takes the embedded configuration) and
// memory stays bounded whatever the server sends.
TEST_F(FlowTest, RepliesThatDidNotArriveWholeAreNotUsed) {
  using Shape = testing_support::HostileService;
  struct Case {
    const char* name;
    Shape::Shape shape;
    uint64_t filler;
    const char* code;  // the transfer's result in the log line
  } cases[] = {
      {"100 MB reply", Shape::Shape::LONG, 100'000'000, "23"},
      {"endless reply", Shape::Shape::ENDLESS, 0, "23"},
      {"reply cut short", Shape::Shape::CUT, 4096, "18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::HostileService hostile(c.shape, RemoteReply(), c.filler);
    platform::OverrideEndpoint("update_service", hostile.Url());
    LogCapture log;
    testing_support::ResetPeakMemory();
    auto flow = MakeFlow();
    flow->AsyncGetCbsInfoThreadFunc();
    EXPECT_LT(testing_support::PeakMemoryGrowth(), testing_support::PeakMemoryBound(64 << 20));
    EXPECT_EQ(configure.getState(), 1);
    EXPECT_FALSE(configure.getReplyText());
    EXPECT_EQ(log.CountContaining(std::string(" GetCbsInfo New interface(com): ") + c.code + ", "), 1u);
    // Well under what was on offer: the transfer ended at the bound.
    if (c.shape != Shape::Shape::CUT) EXPECT_LT(hostile.SentBytes(), 16u << 20);
  }
}

TEST_F(FlowTest, TransferFailuresOfTheFetchAreReported) {
  // A listener that accepts and never answers: the five-second limit of the request.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(silent, 4);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  struct Case {
    std::string endpoint, label;
  } cases[] = {{"http://" + testing_support::UNRESOLVABLE_HOST, "DL003"},
               {"http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "DL002"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::OverrideEndpoint("update_service", c.endpoint);
    telemetry.Clear();
    LogCapture log;
    auto flow = MakeFlow();
    flow->AsyncGetCbsInfoThreadFunc();
    EXPECT_THAT(FlowEvents(), ElementsAre("ga4|Other|FlowError|" + c.label, "ga4|Other|AsyncGetCbsTime|*"));
    EXPECT_EQ(configure.getState(), 1);
    EXPECT_EQ(log.CountContaining(" GetCbsInfo New interface(com): "), 1u);
  }
  ::close(silent);
}

}  // namespace
}  // namespace install_test
