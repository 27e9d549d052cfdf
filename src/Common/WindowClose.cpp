/*
 * Works out where in the wizard the user closed the window and reports it. The controls are first
 * read into a CloseView, which ClassifyClose maps to a reason and stage without touching the
 * window. HandleWindowClose then uses that result for the optional report process and the two
 * events before it ends the message loop.
 */
#include "Common/WindowClose.h"

#include <filesystem>

#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TelemetrySink.h"
#include "ui/MessageLoop.h"
#include "ui/Progress.h"
#include "ui/TabLayout.h"

namespace {
int TabPage(const ui::Window& window, const char* name) {
  auto* tab = window.Find<ui::TabLayout>(name);
  return tab ? tab->CurSel() : -1;
}
}  // namespace

// A control the skin lacks leaves its field at the default, so classification needs no pointer
// checks.
CloseView ReadCloseView(const ui::Window& window, bool launched) {
  CloseView view;
  view.mainPage = TabPage(window, "main_tablayout");
  view.pageLayoutPage = TabPage(window, "page_layout");
  if (auto* progress = window.Find<ui::Progress>("install_progress")) view.progress = progress->Value();
  if (ui::Control* failRetry = window.FindControl("text_fail_retry")) view.failRetryVisible = failRetry->IsVisible();
  view.launched = launched;
  return view;
}

CloseReason ClassifyClose(const CloseView& v) {
  // On this page the percentage picks the stage: 84 is close02, 85 to 90 is close04, 91 and up is
  // close03. Without a progress control the value is -1 and no reason is given.
  if (v.mainPage == 1 && v.progress >= 0) {
    if (v.progress < 85) return {"close02", "Downloading"};
    if (v.progress <= 90) return {"close04", "Md5Check"};
    return {"close03", "Installing"};
  }
  if (v.mainPage == 0 && v.pageLayoutPage == 0) return {"close01", "BeforeDownload"};
  if (v.mainPage == 0 && v.pageLayoutPage == 1) {
    // A visible retry text wins over the launched flag, so a view with both is close05, not
    // close07.
    if (v.failRetryVisible) return {"close05", "Installing"};
    if (v.launched) return {"close07", "Starting"};
    return {"close06", "Installing"};
  }
  return {};
}

// For "close02" and a log file run.log in some folder this gives " -close02 run.log"; the folder
// is dropped. StartCloseReport uses the text only for its log line.
std::string CloseReportParameters(const std::string& reason, const std::string& logFilePath) {
  const std::filesystem::path log(logFilePath);
  return " -" + reason + " " + log.stem().string() + log.extension().string();
}

bool StartCloseReport(const std::string& reason, const std::string& logFilePath) {
  const std::filesystem::path log(logFilePath);
  // The copy reads "-closeNN <log name>" from its joined arguments; a name with blanks
  // stays one argument here and is joined back the same way.
  const std::string name = log.stem().string() + log.extension().string();
  LOG(INFO) << " Start close report:" << CloseReportParameters(reason, logFilePath);
  // The dash and the seven-character reason must stay as they are, since ParseCommandLine cuts
  // them out by position.
  platform::SpawnResult started = platform::Launch({{platform::ModulePath().string(), "-" + reason, name}, {}});
  if (started.error != 0) {
    LOG(INFO) << " Close report not started: " << started.error;
    return false;
  }
  started.child.Detach();
  return true;
}

CloseReason HandleWindowClose(const CloseView& view) {
  const CloseReason why = ClassifyClose(view);
  platform::ITelemetrySink& t = platform::Telemetry();
  LOG(INFO) << " Window close: " << (why.reason.empty() ? "(no reason)" : why.reason) << ", " << why.stage;
  if (t.GetDownloaderConfig() == 2) {
    // Without a reason the copy would not read its arguments as a close report and
    // would open a second wizard instead.
    if (why.reason.empty()) LOG(INFO) << " No close report without a close reason";
    else StartCloseReport(why.reason, t.GetLogFilePath());
  }
  // The report is started before these events, and a failed start does not hold them back.
  // Quitting comes last, after the events were given with their wait flag set.
  t.AddUserLog("CrashRate", "Close", why.reason.c_str(), true);
  t.AddUserLog_funnel("Keypoint", why.stage, 0, "CorePublicModule", "Close", "null", true, false);
  ui::MessageLoop::Instance().PostQuit(0);
  return why;
}
