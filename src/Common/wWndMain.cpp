// Entry point: builds the argument string and the program's start-up hooks, then
// hands over to RunStartup.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "Common/MessageBoxWnd.h"
#include "Common/Startup.h"
#include "Common/WizardEnd.h"
#include "Common/install_ui_mainwnd.h"
#include "config/CConfigure.h"
#include "config/Language.h"
#include "crash/CrashContextSink.h"
#include "crash/CrashHandler.h"
#include "crash/DiagnosticBundle.h"
#include "install/InstallFlow.h"
#include "install/RunEnd.h"
#include "platform/DesktopOpen.h"
#include "platform/LocalSettings.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Session.h"
#include "platform/SkinArchive.h"
#include "platform/TelemetrySink.h"
#include "services/FuntionImpl.h"
#include "telemetry/SingleUserLog.h"
#include "ui/MessageLoop.h"
#include "ui/SkinFonts.h"

namespace {

// The main window outlives its message loop: start-up joins the flow's threads after it.
std::unique_ptr<InstallUIMainWnd> g_mainWindow;
std::atomic<InstallUIMainWnd*> g_shownWindow{nullptr};

// No desktop to show the wizard on (and no test asked for the headless host): the run
// shows what this build carries in its log instead of waiting for a user who cannot
// see it.
bool NoDisplayForWizard() {
  const char* forced = std::getenv("SETUP_UI_HOST");
  if (forced && std::string(forced) == "headless") return false;
  return ui::MessageLoop::Instance().Host().IsHeadless();
}

bool RunMainWindow(const std::string& className) {
  if (NoDisplayForWizard()) {
    LOG(INFO) << " no display for the wizard; the configuration of this build follows";
    CConfigure configure(0, 0, 0);
    configure.loadFromLayout(true);
    configure.printContent();
    return true;
  }
  MainWindowHooks hooks;
  // The window and its flow share the program's session: a login given in the window's
  // box serves the flow's requests.
  hooks.session = platform::ProgramSession();
  // The install flow: pipeline, checks, installer run, with the system's own services.
  hooks.makeFlow = [session = hooks.session](install::IInstallWindow& window, CConfigure& configure,
                                             const ILabelSource& labels) {
    install::FlowHooks flowHooks;
    flowHooks.session = session;
    return std::make_unique<install::InstallFlow>(window, configure, labels, std::move(flowHooks));
  };
  hooks.crashTest = crash::RaiseCrashTest;
  AddWizardEndHooks(hooks);
  g_mainWindow = std::make_unique<InstallUIMainWnd>(className, std::move(hooks));
  if (!g_mainWindow->CreateMainWindow()) {
    g_mainWindow.reset();
    return false;
  }
  g_mainWindow->Show();
  g_shownWindow = g_mainWindow.get();
  ui::MessageLoop::Instance().Run();
  g_shownWindow = nullptr;
  return true;
}

StartupHooks ProgramHooks() {
  StartupHooks h;
  h.archiveBytes = [] { return platform::OwnSkinArchiveBytes(); };
  h.addSkinFonts = [] { ui::AddSkinFonts(ui::CurrentSkinSource(), ui::SkinFontFolder(platform::TempPath())); };
  h.openDebugConsole = [] { std::setvbuf(stdout, nullptr, _IOLBF, 0); };
  h.installCrashHandler = [] {
    crash::CrashHandlerOptions options;
    options.releaseInstanceLock = ReleaseInstanceMutex;
    options.downloaderId = PublishedDownloaderId;
    options.fileVersion = SETUP_FILE_VERSION;
    crash::InstallCrashHandler(options);
  };
  h.buildDiagnosticBundle = crash::BuildDiagnosticBundle;
  h.addUserLog = [](const char* c, const char* a, const char* l, bool wait) {
    platform::Telemetry().AddUserLog(c, a, l, wait);
  };
  h.isWow64 = [] { return FuntionImpl::IsWow64(); };
  h.registerFirewall = [](const std::string& path) { FuntionImpl::AddFirewallException(path); };
  h.setBaseInfo = [](const BaseInfo& b) {
    CSingleUserLog& queue = CSingleUserLog::GetInstance();
    // The crash handler learns the log path and the downloader configuration as the
    // queue receives them.
    static crash::CrashContextSink sink(queue);
    platform::SetTelemetry(&sink);
    queue.SetBaseInfo(b.siteId, b.productVersion, b.productName, b.primaryUrl, b.telemetryFlag, b.workFolder,
                      b.mainPid);
  };
  h.waitTelemetryThreadExit = [] { CSingleUserLog::GetInstance().WaitThreadForExit(); };
  // Before any main window: a box of its own, centred on the screen.
  h.showMessageBox = [](int kind) {
    MessageBoxWnd::Run(kind, language::DetectDefaultLanguage(), nullptr, platform::ReadLocalFlag("AutoRun"));
  };
  h.runMainWindow = RunMainWindow;
  h.raiseMainWindow = [] {
    ui::MessageLoop::Instance().PostTask([] {
      if (InstallUIMainWnd* w = g_shownWindow.load()) {
        w->Restore();
        w->Show();
      }
    });
  };
  h.waitForAllThreadExit = [] {
    LOG(INFO) << "InstallUIMainWnd WaitForAllThreadExit";
    if (g_mainWindow && g_mainWindow->Flow()) {
      // The run ends with its window, whichever way the window went.
      install::EndRun(
          *g_mainWindow->Flow(), install::RUN_STOP_LIMIT_MS, [] { g_mainWindow.reset(); },
          [] { CSingleUserLog::GetInstance().WaitThreadForExit(); });
    }
    g_mainWindow.reset();
  };
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the window host takes it: the token that lets a program started from here
  // (the product, its page) take the focus.
  platform::CaptureActivationToken();
  // What every request of the run goes through: the desktop's proxies, the user's
  // certificate store, the process clock and sink.
  platform::SetProgramSession(platform::Session::ForDesktop());
  std::string args;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += ' ';
    args += argv[i];
  }
  try {
    return RunStartup(args, ProgramHooks());
  } catch (const std::bad_alloc&) {
    // Exit code 0 as on every other way out; the line says why the window never came.
    LOG(INFO) << " out of memory during start-up";
    return 0;
  }
}
