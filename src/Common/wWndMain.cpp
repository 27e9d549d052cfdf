// Entry point: builds the argument string and the program's start-up hooks, then
// hands over to RunStartup. The window, message box and diagnostic bundle are
// stand-ins that say so in the log until the wizard is built.
#include <cstdio>
#include <string>

#include "config/CConfigure.h"
#include "engine/CDownloadThreadManager.h"
#include "platform/Logging.h"
#include "Common/Startup.h"
#include "platform/SkinArchive.h"
#include "platform/TelemetrySink.h"
#include "services/FuntionImpl.h"
#include "telemetry/SingleUserLog.h"

namespace {

StartupHooks ProgramHooks() {
  StartupHooks h;
  h.archiveBytes = [] { return platform::OwnSkinArchiveBytes(); };
  h.openDebugConsole = [] { std::setvbuf(stdout, nullptr, _IOLBF, 0); };
  h.buildDiagnosticBundle = [](const std::string& logName, const std::string& catalogue, const std::string&,
                               const std::string&, bool) {
    LOG(INFO) << " diagnostic bundle not available in this build: " << catalogue << ", " << logName;
    return -1;
  };
  h.addUserLog = [](const char* c, const char* a, const char* l, bool wait) {
    platform::Telemetry().AddUserLog(c, a, l, wait);
  };
  h.isWow64 = [] { return FuntionImpl::IsWow64(); };
  h.registerFirewall = [](const std::string& path) { FuntionImpl::AddFirewallException(path); };
  h.setBaseInfo = [](const BaseInfo& b) {
    CSingleUserLog& queue = CSingleUserLog::GetInstance();
    platform::SetTelemetry(&queue);
    queue.SetBaseInfo(b.siteId, b.productVersion, b.productName, b.primaryUrl, b.telemetryFlag, b.workFolder,
                      b.mainPid);
  };
  h.waitTelemetryThreadExit = [] { CSingleUserLog::GetInstance().WaitThreadForExit(); };
  h.showMessageBox = [](int kind) { LOG(INFO) << " message box " << kind; };
  // Until the wizard exists, the "window" shows what this build carries.
  h.runMainWindow = [](const std::string&) {
    CConfigure configure(0, 0, 0);
    configure.loadFromLayout(true);
    configure.printContent();
    return true;
  };
  h.raiseMainWindow = [] { LOG(INFO) << " another instance asked for the window"; };
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  // An output file held by a running copy of the installer is freed by ending that copy.
  CDownloadThreadManager::SetProcessFinder([](const std::string& path, bool kill, bool alsoTmp) {
    return FuntionImpl::FindProcessByFullPath(path, kill, alsoTmp) > 0;
  });
  std::string args;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += ' ';
    args += argv[i];
  }
  return RunStartup(args, ProgramHooks());
}
