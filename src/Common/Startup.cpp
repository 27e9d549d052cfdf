#include "Common/Startup.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

#include "Common/StartupConfig.h"
#include "platform/Endpoints.h"
#include "platform/InstanceLock.h"
#include "platform/LocalSettings.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

namespace {
platform::InstanceLock g_instanceMutex;
std::atomic<int> g_downloaderId{0};
std::mutex g_classMutex;
std::string g_windowClassName;

const int NOT_SUPPORTED_SYSTEM_BOX = 13;
const int64_t STARTUP_SETTINGS_WAIT_MS = 2000;
// The window's thread never waits on the settings store longer than a frame.
const int64_t WINDOW_SETTINGS_WAIT_MS = 16;

// The start-up limit on settings-store waits, lifted on every way out.
struct StartupSettingsWait {
  StartupSettingsWait() { platform::SettingsStore::LimitTotalWait(STARTUP_SETTINGS_WAIT_MS); }
  ~StartupSettingsWait() {
    platform::SettingsStore::LimitTotalWait(-1);
    platform::SettingsStore::LimitWaitOnThisThread(-1);
  }
  // This thread goes on to run the window.
  void Lift() {
    platform::SettingsStore::LimitTotalWait(-1);
    platform::SettingsStore::LimitWaitOnThisThread(WINDOW_SETTINGS_WAIT_MS);
  }
};

template <class F, class... A>
void Call(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}
}  // namespace

void WaitForAllThreadExit(platform::JoinableThread* const (&slots)[5], int64_t limitMs) {
  LOG(INFO) << "InstallUIMainWnd WaitForAllThreadExit";
  for (platform::JoinableThread* t : slots)
    if (t) t->Join(limitMs);
}

bool ReleaseInstanceMutex() { return g_instanceMutex.Release(); }
int PublishedDownloaderId() { return g_downloaderId.load(); }
std::string PublishedWindowClassName() {
  std::lock_guard<std::mutex> lock(g_classMutex);
  return g_windowClassName;
}

int RunStartup(const std::string& args, const StartupHooks& hooks) {
  // A settings store locked by another process must not hold start-up for long:
  // past this total wait, its readers take their defaults.
  StartupSettingsWait settingsWait;
  Call(hooks.installCrashHandler);
  CommandLine cl = ParseCommandLine(args);
  if (cl.debugConsole) Call(hooks.openDebugConsole);

  platform::ReloadLocalSettings();  // qm_downloader.cfg: read once for this start
  PreReadConfig pre = PreReadEmbeddedConfig(hooks.archiveBytes ? hooks.archiveBytes() : std::string());
  platform::LoadEndpointDefaults();
  curl_global_init(CURL_GLOBAL_ALL);

  if (cl.mode != RunMode::Normal) {
    if (hooks.buildDiagnosticBundle)
      hooks.buildDiagnosticBundle(cl.logFileName, cl.catalogue, "", pre.primaryUrl, cl.mode == RunMode::Dump);
    curl_global_cleanup();
    return 0;
  }

  const bool autoRun = platform::ReadLocalFlag("AutoRun");
  const std::string className = MainWindowClassName(pre.downloaderIdText);
  {
    std::lock_guard<std::mutex> lock(g_classMutex);
    g_windowClassName = className;
  }
  // The lock alone decides whether another instance runs; the beacon only asks that
  // instance (of this same user) to raise its window.
  const std::string mutexName = InstanceMutexName(pre.downloaderId);
  platform::InstanceLock candidate;  // published below only when this process owns it
  auto lockResult = candidate.Acquire(mutexName);
  if (lockResult == platform::InstanceLock::Result::HeldByOther && !autoRun) {
    LOG(INFO) << " another instance holds " << mutexName;
    if (!className.empty() && platform::PokeFirstInstance(className))
      LOG(INFO) << " another instance is running, its window was brought forward: " << className;
    curl_global_cleanup();
    return 0;
  }
  if (lockResult == platform::InstanceLock::Result::Owned) g_instanceMutex.TakeFrom(candidate);
  if (lockResult == platform::InstanceLock::Result::Failed) LOG(INFO) << " running without single-instance protection";
  // From here on, later instances poke this beacon to have the window raised.
  platform::InstanceBeacon beacon;
  if (!className.empty() && lockResult == platform::InstanceLock::Result::Owned)
    beacon.Start(className, hooks.raiseMainWindow);

  const bool telemetryFlag = TelemetryFlagFor(pre.downloaderId);
  const std::string workFolder = PrepareWorkFolder(pre.primaryUrl, platform::TempPath());
  Call(hooks.addSkinFonts);
  g_downloaderId.store(pre.downloaderId);

  Call(hooks.setBaseInfo, BaseInfo{pre.siteId, pre.productVersion, pre.productName, pre.primaryUrl, telemetryFlag,
                                   workFolder, pre.mainPid});

  if (pre.support32Text == "0" && !(hooks.isWow64 && hooks.isWow64())) {
    Call(hooks.addUserLog, "Other", "32bitStartupForbided", "", true);
    Call(hooks.showMessageBox, NOT_SUPPORTED_SYSTEM_BOX);
    curl_global_cleanup();
    return 0;  // the lock goes with the process
  }

  Call(hooks.registerFirewall, platform::ModulePath().string());

  settingsWait.Lift();  // from here on, the usual wait per operation, a frame on this thread
  bool windowRan = hooks.runMainWindow && hooks.runMainWindow(className);
  beacon.Stop();
  if (!windowRan) {
    LOG(INFO) << " main window could not be created";
    curl_global_cleanup();
    return 0;
  }

  LOG(INFO) << " Wait exit 1";
  Call(hooks.waitForAllThreadExit);
  LOG(INFO) << " Wait exit 2";
  Call(hooks.waitTelemetryThreadExit);
  LOG(INFO) << " Wait exit 3";
  // Only now may another instance start: until every thread of this run has ended it
  // could still write the download and task-info files a new run would resume.
  ReleaseInstanceMutex();
  curl_global_cleanup();
  return 0;
}
