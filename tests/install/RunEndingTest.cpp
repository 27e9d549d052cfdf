// The ways a run ends other than by a finished install, headless, against the local
// services and the signed sample installer: the user cancels at each stage, the
// installer reports a failure or a restart, the work folder cannot be made, a thread
// ignores the stop. For each: what the window is told, which events go out, which
// files remain, and that nothing runs after a cancel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "InstallFixture.h"
#include "install/RunEnd.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using install::InstallFlow;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing_support::LogCapture;
using testing_support::ReadWholeFile;

namespace install_test {
namespace {

// Waits for the run to reach a step (these are the test's own bounds, not time-outs of
// the code under test).
bool Reached(const std::function<bool()>& step, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!step()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RunEnding : public InstallFlowTest {
 protected:
  RunEnding() {
    installer = BuildInstaller("product=Quillmarch Notes", Signer::Trusted);
    Serve(installer);
    update.SetReply(RemoteReply());
  }
  // The installer over a line of this many bytes a second (0: as fast as it goes).
  void Line(int64_t bytesPerSecond) {
    testing_support::TestResource resource = testing_support::TestResource::Body(installer);
    resource.bytesPerSecond = bytesPerSecond;
    files.Set(INSTALLER_PATH, resource);
  }
  install::FlowHooks RecordingHooks() {
    install::FlowHooks hooks = Hooks();
    hooks.openUrl = [this](const std::string& url) { opened.push_back(url); };
    return hooks;
  }
  std::string InstalledFile() const { return (fs::path(InstallFolder()) / "product.bin").string(); }
  // The bytes the saved task-info file records as downloaded.
  int64_t SavedBytes() const {
    const std::string text = ReadWholeFile(TargetPath() + ".xml");
    const std::regex task("<StartPos>(\\d+)</StartPos>\\s*<EndPos>\\d+</EndPos>\\s*<DownloadedPos>(\\d+)<");
    int64_t bytes = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), task), end; it != end; ++it)
      bytes += std::stoll((*it)[2]) - std::stoll((*it)[1]);
    return bytes;
  }
  // Back to a machine without the last case's files and events.
  void Reset() {
    telemetry.Clear();
    opened.clear();
    fs::remove_all(InstallFolder());
    fs::remove_all(WorkFolder());
  }

  std::string installer;
  std::vector<std::string> opened;
};

// ---- The user cancels --------------------------------------------------------------

TEST_F(RunEnding, CancelStopsTheRunAtEveryStageAndNothingRunsAfterIt) {
  struct Case {
    const char* stage;
    const char* installerMode;                      // SAMPLE_INSTALLER_MODE
    int64_t bytesPerSecond;                         // the line the installer comes over
    std::function<void(install::FlowHooks&)> hook;  // holds the run at its stage
    std::function<bool()> reached;
    std::vector<unsigned> posted;
  };
  std::atomic<bool> verifying{false};
  InstallFlow* current = nullptr;
  FakeInstallWindow* shown = nullptr;
  const std::vector<Case> cases = {
      {"download", "ok", 200 * 1024, [](install::FlowHooks&) {}, [&] { return shown->InstallProgress() >= 20; }, {}},
      {"verification",
       "ok",
       0,
       [&](install::FlowHooks& hooks) {
         // The signature check takes as long as the user waits.
         hooks.verifySignature = [&](const std::string&, const platform::SignedContentDigest*) {
           verifying = true;
           Reached([&] { return current->StopRequested(); });
           return true;
         };
       },
       [&] { return verifying.load(); },
       {install::WM_VERIFY_START}},
      {"installer",
       "sleep:2",
       0,
       [](install::FlowHooks&) {},
       [&] {
         const auto posted = shown->PostedMessages();
         return std::find(posted.begin(), posted.end(), install::WM_INSTALLER_STARTED) != posted.end();
       },
       {install::WM_VERIFY_START, install::WM_INSTALLER_STARTED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    ScopedEnv mode("SAMPLE_INSTALLER_MODE", c.installerMode);
    Line(c.bytesPerSecond);
    install::FlowHooks hooks = RecordingHooks();
    c.hook(hooks);
    FakeInstallWindow window;
    window.SetInstallFolder(InstallFolder());
    shown = &window;
    auto flow = std::make_unique<InstallFlow>(window, configure, *layout, hooks);
    current = flow.get();
    ASSERT_EQ(flow->BeginInstallTask(), 0);
    ASSERT_TRUE(Reached(c.reached));
    const std::vector<std::string> eventsAtCancel = FlowEvents();

    LogCapture log;
    flow->OnWindowClosing();  // "yes, cancel"
    EXPECT_TRUE(flow->WaitForThreads(30000));

    EXPECT_THAT(window.PostedMessages(), ElementsAreArray(c.posted));
    EXPECT_THAT(FlowEvents(), ElementsAreArray(eventsAtCancel));  // nothing reported after it
    EXPECT_EQ(window.startClicks.load(), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(log.Contains(" install run stopped on request"));
    if (std::string(c.stage) == "download") {
      // Saved for the next start, which resumes from there.
      EXPECT_GT(SavedBytes(), 0);
      EXPECT_LT(SavedBytes(), static_cast<int64_t>(installer.size()));
      EXPECT_FALSE(fs::exists(InstalledFile()));
    }
    if (std::string(c.stage) == "verification") EXPECT_FALSE(fs::exists(InstalledFile()));
    if (std::string(c.stage) == "installer") {
      // The installer belongs to the product: it was left to finish on its own.
      EXPECT_TRUE(log.Contains("the installer is left running"));
      EXPECT_TRUE(Reached([this] { return fs::exists(InstalledFile()); }));
      // It goes on writing its uninstall entry: the case's files are removed after it ended.
      EXPECT_TRUE(Reached([this] { return !InstallerRuns(); }));
    }

    flow.reset();
    verifying = false;
    Reset();
  }
}

TEST_F(RunEnding, ACancelledDownloadResumesAtTheNextStart) {
  Line(200 * 1024);
  {
    auto flow = MakeFlow(RecordingHooks());
    ASSERT_EQ(flow->BeginInstallTask(), 0);
    ASSERT_TRUE(Reached([this] { return window.InstallProgress() >= 20; }));
    flow->OnWindowClosing();
    ASSERT_TRUE(flow->WaitForThreads(30000));
  }
  const int64_t saved = SavedBytes();
  ASSERT_GT(saved, 0);
  Line(0);  // a fast line now
  const int64_t size = static_cast<int64_t>(installer.size());
  const size_t rangesBefore = files.Ranges(INSTALLER_PATH).size();
  FakeInstallWindow second;
  second.SetInstallFolder(InstallFolder());
  InstallFlow flow(second, configure, *layout, RecordingHooks());
  ASSERT_EQ(flow.BeginInstallTask(), 0);
  EXPECT_EQ(second.RunUntilEnd(flow), install::WM_INSTALL_DONE);
  EXPECT_TRUE(flow.WaitForThreads(30000));
  // The second run asks only for what the first one had not saved.
  const std::vector<std::string> ranges = files.Ranges(INSTALLER_PATH);
  int64_t fetched = 0;
  for (size_t k = rangesBefore; k < ranges.size(); ++k) {
    const std::string& r = ranges[k];  // "bytes=a-b"
    const size_t dash = r.find('-');
    fetched += std::stoll(r.substr(dash + 1)) - std::stoll(r.substr(6, dash - 6)) + 1;
  }
  EXPECT_GT(fetched, 0);
  EXPECT_LE(fetched, size - saved + 8) << "of " << size << ", " << saved << " saved";
  EXPECT_TRUE(fs::exists(InstalledFile()));
}

// ---- The installer's exit status ---------------------------------------------------

TEST_F(RunEnding, TheInstallersExitStatusDecidesTheOutcome) {
  struct Case {
    const char* installerMode;
    unsigned ending;
    std::uintptr_t wParam;
    int startClicks;
    const char* logLine;
  } cases[] = {
      {"exit:0", install::WM_INSTALL_DONE, 0, 1, " install Finished, nWaitSeconds: "},
      {"exit:8", install::WM_INSTALL_DONE, 0, 1, " installer finished, a restart is needed (exit code 8)"},
      {"exit:1", install::WM_INSTALL_FAILED, 1, 0, " installer failed, exit code: 1"},
      {"fail", install::WM_INSTALL_FAILED, 3, 0, " installer failed, exit code: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installerMode);
    ScopedEnv mode("SAMPLE_INSTALLER_MODE", c.installerMode);
    FakeInstallWindow window;
    window.SetInstallFolder(InstallFolder());
    LogCapture log;
    auto flow = std::make_unique<InstallFlow>(window, configure, *layout, RecordingHooks());
    ASSERT_EQ(flow->BeginInstallTask(), 0);
    EXPECT_EQ(window.RunUntilEnd(*flow), c.ending);
    EXPECT_TRUE(flow->WaitForThreads(30000));
    EXPECT_EQ(window.Posted().back().second, c.wParam);
    EXPECT_EQ(window.startClicks.load(), c.startClicks);
    EXPECT_TRUE(log.Contains(c.logLine));
    const std::vector<std::string> events = FlowEvents();
    if (c.ending == install::WM_INSTALL_FAILED) {
      const std::vector<std::string> tail(events.end() - 3, events.end());
      EXPECT_THAT(tail, ElementsAre("ga4|Other|FlowError|DL032",
                                    "error|Download|InstallFailed|exit_code=" + std::to_string(c.wParam),
                                    "funnel|Installing|0|CoreFuncEnd"));
      EXPECT_TRUE(opened.empty());  // no product page after a failed install
    } else {
      EXPECT_THAT(events, testing::Contains("ga4|Download|6.ProgramFinsh|First"));
      EXPECT_EQ(opened.size(), 1u);
    }

    flow.reset();
    Reset();
  }
}

// ---- A run that cannot start -------------------------------------------------------

TEST_F(RunEnding, AWorkFolderThatCannotBeMadeEndsInTheFailureView) {
  // Where the work folder belongs there is a file.
  const fs::path folder = fs::path(WorkFolder()).parent_path();  // without its trailing "/"
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "in the way";
  auto flow = MakeFlow(RecordingHooks());
  ASSERT_EQ(flow->BeginInstallTask(), 0);
  EXPECT_EQ(window.RunUntilEnd(*flow), install::WM_DOWNLOAD_FAILED);
  EXPECT_TRUE(flow->WaitForThreads(30000));
  EXPECT_THAT(window.Posted(), ElementsAre(std::make_pair(install::WM_DOWNLOAD_FAILED, std::uintptr_t{7})));
  EXPECT_THAT(FlowEvents(), testing::Contains("ga4|Other|FlowError|DL027"));
  EXPECT_EQ(files.GetCount(INSTALLER_PATH), 0);
}

// ---- A thread that does not end ----------------------------------------------------

// A download that ignores the first stop and keeps reporting progress into the window
// for a while: the end of the run must neither wait for it without bound nor destroy
// the window and flow under it. The process ends (status 0) instead; the address
// sanitizer build would report any use of what was freed.
TEST_F(RunEnding, AThreadThatIgnoresTheStopNeverOutlivesWhatItUses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* fake = new FakeInstallWindow();
        fake->SetInstallFolder(InstallFolder());
        std::atomic<bool> entered{false};
        install::FlowHooks hooks = Hooks();
        hooks.download = [&entered](const std::string&, const std::string&, std::string&,
                                    const CDownLoadImpl::ProgressCallback& onProgress) {
          entered = true;
          for (int i = 0; i < 400; ++i) {
            onProgress(i, 400);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          return EC_SUCCESS;
        };
        auto* flow = new InstallFlow(*fake, configure, *layout, hooks);
        if (flow->BeginInstallTask() != 0 || !Reached([&] { return entered.load(); })) std::_Exit(2);
        install::EndRun(
            *flow, 100,
            [&] {
              delete flow;
              delete fake;
            },
            [] {});
        std::_Exit(3);  // the run ended while its thread still ran: not reached
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(RunEnding, ARunWhoseThreadsEndIsTornDownInOrder) {
  auto flow = MakeFlow(RecordingHooks());
  ASSERT_EQ(flow->BeginInstallTask(), 0);
  ASSERT_TRUE(Reached([this] { return !window.PostedMessages().empty(); }));
  bool destroyed = false;
  install::EndRun(
      *flow, 30000, [&] { destroyed = true; }, [] { ADD_FAILURE() << "the process was to go on"; });
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(flow->StopRequested());
}

}  // namespace
}  // namespace install_test
