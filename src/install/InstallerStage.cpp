// The pipeline's last stage: the silent installer run, the progress timers that keep
// the bar moving meanwhile, and the end of the install.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/Language.h"
#include "install/InstallFlow.h"
#include "install/InstallerRun.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/TelemetrySink.h"

namespace fs = std::filesystem;

namespace install {

// What the installer's steps share: the run's results up to the installer, the
// configuration as it is when the installer starts, and what the steps learn of it.
struct InstallFlow::InstallerState {
  std::string targetPath;
  std::string retryLabel;
  int64_t downloadEndTick = 0;
  ConfigureData cfg;
  platform::SpawnResult started;
  int64_t installStartTick = 0;
  int waited = 0;
};

// The installer's stage in its order: started, waited for (a stop request inside the
// wait leaves it running), its exit code, the finish (events, product page, the bar's
// end), and the product's start.
const InstallFlow::InstallerStep InstallFlow::INSTALLER_STEPS[] = {
    {"installer start", nullptr, &InstallFlow::InstallerStart},
    {"installer wait", nullptr, &InstallFlow::InstallerWait},
    {"installer exit code", nullptr, &InstallFlow::InstallerExitCode},
    {"installer finish", "product page", &InstallFlow::InstallerFinish},
    {"product start", "product start", &InstallFlow::InstallerProductStart},
};

InstallFlow::StepEnd InstallFlow::RunInstallerStage(const std::string& targetPath, const std::string& retryLabel,
                                                    int64_t downloadEndTick) {
  InstallerState installer;
  installer.targetPath = targetPath;
  installer.retryLabel = retryLabel;
  installer.downloadEndTick = downloadEndTick;
  RunSteps(INSTALLER_STEPS, installer);
  return StepEnd::End;
}

InstallFlow::StepEnd InstallFlow::InstallerStart(InstallerState& run) {
  auto& telemetry = Telemetry();
  run.cfg = configure_.snapshot();
  const std::string temp = platform::TempPath();
  const std::string commandLine = BuildInstallCommandLine(
      window_.GetInstallFolder(), language::InstallerLanguageCode(window_.LanguageIndex(), run.cfg.downloaderId), temp,
      InstallLogName(run.cfg.productName, platform::LocalNow()),
      TrackingWord(platform::ModulePath().filename().string()));
  LOG(INFO) << " [Download File Path]: " << run.targetPath;
  LOG(INFO) << " [Start Install CmdLine]: " << commandLine;

  telemetry.AddUserLog("Download", "5.ProgramInstall", run.retryLabel.c_str(), false);
  Funnel("Installing", 0, "CoreFuncStart");
  Funnel("Installing", 1, "ProgramInstall");
  run.installStartTick = session_->Clock().TickMs();

  // The program path, then the command line's own arguments (its first, empty, program
  // name token is dropped).
  std::vector<std::string> argv = platform::SplitCommandLine(commandLine);
  if (!argv.empty()) argv.erase(argv.begin());
  argv.insert(argv.begin(), run.targetPath);
  ::chmod(run.targetPath.c_str(), 0755);
  run.started = platform::Launch({argv, {}});
  if (run.started.error != 0) LOG(INFO) << " installer not started, error " << run.started.error;

  installerFinished_.store(false);
  window_.PostPipelineMessage(WM_INSTALLER_STARTED, 0);
  return StepEnd::GoOn;
}

InstallFlow::StepEnd InstallFlow::InstallerWait(InstallerState& run) {
  // A negative time-out in the configuration means the default.
  const int timeout = run.cfg.installTimeout < 0 ? 240 : run.cfg.installTimeout;
  bool ended = false;
  if (run.started.error == 0 && run.started.child.Valid()) {
    for (;;) {
      if (hooks_.waitInstaller(run.started.child, 1000)) {
        ended = true;
        break;
      }
      if (session_->StopRequested()) {
        // The installer belongs to the product now: it finishes on its own, and this
        // run does nothing after it (no product page, no start).
        LOG(INFO) << " install run stopped on request, the installer is left running";
        installerLeftRunning_.store(true);
        run.started.child.Detach();
        return StepEnd::End;
      }
      if (run.waited > timeout) break;
      ++run.waited;
    }
  }
  if (ended) return StepEnd::GoOn;
  installerFinished_.store(true);
  window_.OnInstallerEnded();
  FlowError("DL016");
  Funnel("Installing", 0, "CoreFuncEnd");
  LOG(INFO) << " Cmd nWaitSeconds timed out: " << timeout;
  // The installer is left running; it is no longer ours to wait for.
  installerLeftRunning_.store(run.started.error == 0 && run.started.child.Valid());
  run.started.child.Detach();
  window_.PostPipelineMessage(WM_INSTALL_TIMEOUT, 0);
  return StepEnd::End;
}

InstallFlow::StepEnd InstallFlow::InstallerExitCode(InstallerState& run) {
  // Inno Setup's exit codes: 0 installed, 8 installed but the machine must restart;
  // anything else is an install that failed.
  const int status = run.started.child.ExitCode().value_or(-1);
  if (status == INSTALLER_RESTART_NEEDED) LOG(INFO) << " installer finished, a restart is needed (exit code 8)";
  if (status == 0 || status == INSTALLER_RESTART_NEEDED) return StepEnd::GoOn;
  installerFinished_.store(true);
  LOG(INFO) << " installer failed, exit code: " << status;
  FlowError(INSTALL_FAILED_LABEL);
  Telemetry().AddErrorEvent(false, false, "Download", "InstallFailed", "exit_code", std::to_string(status).c_str());
  Funnel("Installing", 0, "CoreFuncEnd");
  window_.PostPipelineMessage(WM_INSTALL_FAILED, static_cast<std::uintptr_t>(status < 0 ? 0 : status));
  return StepEnd::End;
}

InstallFlow::StepEnd InstallFlow::InstallerFinish(InstallerState& run) {
  auto& clock = session_->Clock();
  auto& telemetry = Telemetry();
  const std::string installSeconds = std::to_string((clock.TickMs() - run.installStartTick) / 1000);
  telemetry.AddUserLog("Other", "MInstallTime", installSeconds.c_str(), false);
  Funnel("Installing", 2, "ProgramFinsh");
  LOG(INFO) << " install Finished, nWaitSeconds: " << run.waited;
  installerFinished_.store(true);
  // Installed: no retry of this run needs the installer again, and it is the product's
  // full size. A file that is not an installer (shown in the file manager) stays.
  if (EndsWithExe(run.cfg.extraDownloadUrl)) {
    std::error_code ec;
    for (const std::string& path : {run.targetPath, run.targetPath + ".xml", run.targetPath + ".db"})
      fs::remove(path, ec);
    LOG(INFO) << " installer removed after the install: " << run.targetPath;
  }
  const int progress = window_.InstallProgress();
  LOG(INFO) << " install Finished, progress: " << progress;
  if (progress >= 99) SignalProgressFinished();
  telemetry.AddUserLog("Download", "6.ProgramFinsh", run.retryLabel.c_str(), false);
  Funnel("Installing", 0, "CoreFuncEnd");
  telemetry.AddUserLog("Other", "InstallTime", std::to_string((clock.TickMs() - run.installStartTick) / 1000).c_str(),
                       false);
  if (!run.cfg.productVersion.empty())
    telemetry.AddUserLog("Other", "ProductVersion", run.cfg.productVersion.c_str(), false);

  const std::string pageKey = language::ProductPageKey(window_.LanguageIndex());
  if (!pageKey.empty()) {
    const std::optional<std::string> page = layout_.LabelText(pageKey);
    if (page && !page->empty()) {
      LOG(INFO) << " Open Url: " << *page;
      hooks_.openUrl(*page);
    }
  }
  hooks_.writeProductLanguage();

  const bool barEnded = WaitProgressFinished();
  if (barEnded) window_.PostPipelineMessage(WM_INSTALL_DONE, 0);
  char minutes[32];
  std::snprintf(minutes, sizeof minutes, "%.1f", static_cast<double>(clock.TickMs() - run.downloadEndTick) / 60000.0);
  LOG(INFO) << " Install Totally Take " << minutes << " minutes And Send To Server";
  return barEnded ? StepEnd::GoOn : StepEnd::End;
}

InstallFlow::StepEnd InstallFlow::InstallerProductStart(InstallerState& run) {
  // Automatic mode ends here: it restarts itself and never starts the product.
  if (Flag("AutoRun")) {
    ForceExit(run.targetPath);
    return StepEnd::End;
  }
  if (Label("NeedStart_flag") == "1") window_.RequestStartClick();
  return StepEnd::End;
}

void InstallFlow::ForceExit(const std::string& targetPath) {
  session_->Clock().SleepMs(2000);
  std::error_code ec;
  LOG(INFO) << " Force Exit 1";
  fs::remove(targetPath, ec);
  LOG(INFO) << " Force Exit 2";
  fs::remove(targetPath + ".xml", ec);
  LOG(INFO) << " Force Exit 3";
  fs::remove(targetPath + ".db", ec);
  LOG(INFO) << " Force Exit 4";
  hooks_.releaseInstanceLock();
  LOG(INFO) << " Force Exit 5";
  const std::string self = platform::ModulePath().string();
  LOG(INFO) << " Force Exit 6";
  const int error = hooks_.restartSelf(self);
  LOG(INFO) << " Force Exit 7 error code = " << (error == 0 ? "started" : "failed") << ", " << error;
  window_.RequestClose();
  LOG(INFO) << " Force Exit 8";
}

// Runs on the window thread and raises the bar by one per tick. The start timer sets 1 and removes
// itself, the verify timer climbs to 90, the install timer to 99, and the last timer covers what
// is left once the installer has ended. Each timer repeats until it is killed here.
void InstallFlow::OnTimer(int timerId) {
  switch (timerId) {
    case TIMER_STARTPROGRESS_ID:
      window_.KillTimer(TIMER_STARTPROGRESS_ID);
      window_.SetInstallProgress(1);
      break;
    case TIMER_VERIFYPROGRESS_ID: {
      const int value = window_.InstallProgress() + 1;
      // At 90 the next value is 91, so the timer dies and the bar stays at 90, leaving the rest
      // for the install.
      if (verificationDone_.load() == 1 || value > 90) window_.KillTimer(TIMER_VERIFYPROGRESS_ID);
      else window_.SetInstallProgress(value);
      break;
    }
    case TIMER_INSTALLPROGRESS_ID: {
      const int value = window_.InstallProgress() + 1;
      const bool finished = installerFinished_.load();
      LOG(INFO) << " TIMER_INSTALLPROGRESS_ID: " << (finished ? 1 : 0) << ", " << value;
      if (!finished && value < 100) {
        window_.SetInstallProgress(value);
      } else {
        // Reached when the installer has ended or the bar stands at 99. In the second case nothing
        // is signalled, because the installer still runs; RunInstaller signals when it ends.
        window_.KillTimer(TIMER_INSTALLPROGRESS_ID);
        if (finished) {
          // From 98 the value is 99 and the end is signalled at once. From 60 the 500 ms timer
          // takes over: 39 ticks bring the bar to 99 and the 40th signals, about 20 seconds later.
          if (value >= 99) SignalProgressFinished();
          else window_.SetTimer(TIMER_ATLASTPROGRESS_ID, 500);
        }
      }
      break;
    }
    case TIMER_ATLASTPROGRESS_ID: {
      const int value = window_.InstallProgress() + 1;
      LOG(INFO) << " TIMER_ATLASTPROGRESS_ID: " << (installerFinished_.load() ? 1 : 0) << ", " << value;
      if (value < 100) {
        window_.SetInstallProgress(value);
      } else {
        window_.KillTimer(TIMER_ATLASTPROGRESS_ID);
        SignalProgressFinished();
      }
      break;
    }
    default: break;
  }
}

}  // namespace install
