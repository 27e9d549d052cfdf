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

void InstallFlow::RunInstaller(const std::string& targetPath, const std::string& retryLabel, int64_t downloadEndTick) {
  auto& clock = session_->Clock();
  auto& telemetry = Telemetry();
  const ConfigureData cfg = configure_.snapshot();

  const std::string temp = platform::TempPath();
  const std::string commandLine = BuildInstallCommandLine(
      window_.GetInstallFolder(), language::InstallerLanguageCode(window_.LanguageIndex(), cfg.downloaderId), temp,
      InstallLogName(cfg.productName, platform::LocalNow()), TrackingWord(platform::ModulePath().filename().string()));
  LOG(INFO) << " [Download File Path]: " << targetPath;
  LOG(INFO) << " [Start Install CmdLine]: " << commandLine;

  telemetry.AddUserLog("Download", "5.ProgramInstall", retryLabel.c_str(), false);
  telemetry.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncStart", "null", false, false);
  telemetry.AddUserLog_funnel("CoreFuncEvent", "Installing", 1, "Download", "ProgramInstall", "null", false, false);
  const int64_t installStartTick = clock.TickMs();

  // The program path, then the command line's own arguments (its first, empty, program
  // name token is dropped).
  std::vector<std::string> argv = platform::SplitCommandLine(commandLine);
  if (!argv.empty()) argv.erase(argv.begin());
  argv.insert(argv.begin(), targetPath);
  ::chmod(targetPath.c_str(), 0755);
  platform::SpawnResult started = platform::Launch({argv, {}});
  if (started.error != 0) LOG(INFO) << " installer not started, error " << started.error;

  installerFinished_.store(false);
  window_.PostPipelineMessage(WM_INSTALLER_STARTED, 0);

  // A negative time-out in the configuration means the default.
  int timeout = cfg.installTimeout;
  if (timeout < 0) timeout = 240;
  int waited = 0;
  bool ended = false;
  if (started.error == 0 && started.child.Valid()) {
    for (;;) {
      if (hooks_.waitInstaller(started.child, 1000)) {
        ended = true;
        break;
      }
      if (session_->StopRequested()) {
        // The installer belongs to the product now: it finishes on its own, and this
        // run does nothing after it (no product page, no start).
        LOG(INFO) << " install run stopped on request, the installer is left running";
        installerLeftRunning_.store(true);
        started.child.Detach();
        return;
      }
      if (waited > timeout) break;
      ++waited;
    }
  }
  if (!ended) {
    installerFinished_.store(true);
    window_.OnInstallerEnded();
    telemetry.AddUserLog("Other", "FlowError", "DL016", false);
    telemetry.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncEnd", "null", false, false);
    LOG(INFO) << " Cmd nWaitSeconds timed out: " << timeout;
    // The installer is left running; it is no longer ours to wait for.
    installerLeftRunning_.store(started.error == 0 && started.child.Valid());
    started.child.Detach();
    window_.PostPipelineMessage(WM_INSTALL_TIMEOUT, 0);
    return;
  }

  // Inno Setup's exit codes: 0 installed, 8 installed but the machine must restart;
  // anything else is an install that failed.
  const int status = started.child.ExitCode().value_or(-1);
  if (status == INSTALLER_RESTART_NEEDED) LOG(INFO) << " installer finished, a restart is needed (exit code 8)";
  if (status != 0 && status != INSTALLER_RESTART_NEEDED) {
    installerFinished_.store(true);
    LOG(INFO) << " installer failed, exit code: " << status;
    telemetry.AddUserLog("Other", "FlowError", INSTALL_FAILED_LABEL, false);
    telemetry.AddErrorEvent(false, false, "Download", "InstallFailed", "exit_code", std::to_string(status).c_str());
    telemetry.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncEnd", "null", false, false);
    window_.PostPipelineMessage(WM_INSTALL_FAILED, static_cast<std::uintptr_t>(status < 0 ? 0 : status));
    return;
  }
  if (StoppedBefore("product page")) return;

  const std::string installSeconds = std::to_string((clock.TickMs() - installStartTick) / 1000);
  telemetry.AddUserLog("Other", "MInstallTime", installSeconds.c_str(), false);
  telemetry.AddUserLog_funnel("CoreFuncEvent", "Installing", 2, "Download", "ProgramFinsh", "null", false, false);
  LOG(INFO) << " install Finished, nWaitSeconds: " << waited;
  installerFinished_.store(true);
  // Installed: no retry of this run needs the installer again, and it is the product's
  // full size. A file that is not an installer (shown in the file manager) stays.
  if (EndsWithExe(cfg.extraDownloadUrl)) {
    std::error_code ec;
    for (const std::string& path : {targetPath, targetPath + ".xml", targetPath + ".db"}) fs::remove(path, ec);
    LOG(INFO) << " installer removed after the install: " << targetPath;
  }
  const int progress = window_.InstallProgress();
  LOG(INFO) << " install Finished, progress: " << progress;
  if (progress >= 99) SignalProgressFinished();
  telemetry.AddUserLog("Download", "6.ProgramFinsh", retryLabel.c_str(), false);
  telemetry.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncEnd", "null", false, false);
  telemetry.AddUserLog("Other", "InstallTime", std::to_string((clock.TickMs() - installStartTick) / 1000).c_str(),
                       false);
  if (!cfg.productVersion.empty()) telemetry.AddUserLog("Other", "ProductVersion", cfg.productVersion.c_str(), false);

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
  std::snprintf(minutes, sizeof minutes, "%.1f", static_cast<double>(clock.TickMs() - downloadEndTick) / 60000.0);
  LOG(INFO) << " Install Totally Take " << minutes << " minutes And Send To Server";
  if (!barEnded || StoppedBefore("product start")) return;

  // Automatic mode ends here: it restarts itself and never starts the product.
  if (Flag("AutoRun")) return ForceExit(targetPath);
  if (Label("NeedStart_flag") == "1") window_.RequestStartClick();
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

void InstallFlow::OnTimer(int timerId) {
  switch (timerId) {
    case TIMER_STARTPROGRESS_ID:
      window_.KillTimer(TIMER_STARTPROGRESS_ID);
      window_.SetInstallProgress(1);
      break;
    case TIMER_VERIFYPROGRESS_ID: {
      const int value = window_.InstallProgress() + 1;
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
        window_.KillTimer(TIMER_INSTALLPROGRESS_ID);
        if (finished) {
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
