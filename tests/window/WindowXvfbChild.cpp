// The real main window for the X server tests: the shipped skin, a flow that only shows
// the running page.
//   window_xvfb_child SKIN_FOLDER SCREENSHOT [licence|wm|idle]
// licence (default): the licence unticked; once the running page shows, a screenshot
//   is saved and the child ends.
// wm: the window stays until it is closed; the window manager test drives it.
// idle: the setup page, until the window closes or the display goes.
// idle-box: the same with the close question open over it.
// failure: once the running page shows, the download fails with a web page for its
//   cause; the failure view is saved as the screenshot, its detail line reported as
//   "detail <text>", and the child ends.
// It reports on standard output: "host <name>", "ready <x> <y>" (screen point of
// install_btn), "at <control> <x> <y>" (a control's centre inside the window, wm),
// "box <kind>", "box open" (its modal loop runs), "result <answer>", "running", "minimized", "restored", "closing" and
// at the end "end <code>".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "Common/MessageBoxWnd.h"
#include "Common/install_ui_mainwnd.h"
#include "RunningPageFlow.h"
#include "install/InstallWindow.h"
#include "ui/CheckBox.h"
#include "ui/MessageLoop.h"
#include "ui/SkinSource.h"

namespace {

void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void ReportCentre(ui::Window& w, const char* name) {
  if (ui::Control* c = w.FindControl(name)) {
    const ui::Rect b = c->Pos();
    Report(std::string("at ") + name + " " + std::to_string((b.left + b.right) / 2) + " " +
           std::to_string((b.top + b.bottom) / 2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argc > 3 ? argv[3] : "licence";
  alarm(60);  // never outlives a test that went wrong
  ui::SetCurrentSkinSource(std::make_shared<ui::FolderSkinSource>(argv[1]));
  const std::string shot = argv[2];
  ui::MessageLoop& loop = ui::MessageLoop::Instance();
  InstallUIMainWnd* main = nullptr;
  MainWindowHooks h = window_test::RunningPageHooks(
      [&] {
        Report("running");
        if (mode == "wm") {
          // The running page is laid out on the next turn of the loop.
          loop.PostTask([&] { ReportCentre(*main, "install_minbtn"); });
          return;
        }
        if (mode == "failure") {
          loop.PostTask([&] {
            main->HandlePipelineMessage(install::WM_DOWNLOAD_FAILED, 18, 0);
            loop.PostTask([&] {
              main->Render();
              Report("detail " + main->FindControl("text_fail_detail")->Text());
              main->SaveScreenshot(shot);
              loop.PostQuit(0);
            });
          });
          return;
        }
        if (mode != "licence") return;
        loop.PostTask([&] {
          main->SaveScreenshot(shot);
          loop.PostQuit(0);
        });
      },
      mode == "failure" ? install::FailureDetail{install::FailureCause::WebPage} : install::FailureDetail{});
  h.showMessageBox = [&loop, &mode](InstallUIMainWnd& w, int kind) {
    Report("box " + std::to_string(kind));
    if (mode == "failure") return 1;  // the download failure's box is not what is tested
    loop.PostTask([] { Report("box open"); });
    const int result = MessageBoxWnd::Run(kind, w.LanguageIndex(), &w, false);
    Report("result " + std::to_string(result));
    return result;
  };
  if (mode != "licence") h.handleWindowClose = [](InstallUIMainWnd&) { Report("closing"); };
  InstallUIMainWnd window("QM_UI_Frame_277", std::move(h));
  main = &window;
  if (!window.CreateMainWindow()) return 1;
  if (mode == "licence") window.Find<ui::CheckBox>("license_checkbox")->SetCheck(false, false);
  window.Show();
  loop.PostTask([&window, &loop, &mode] {
    window.Render();
    const ui::Rect b = window.FindControl("install_btn")->Pos();
    const ui::Point at = window.Position();
    Report("host " + loop.Host().Name());
    if (mode == "wm") {
      ReportCentre(window, "closebtn");
      ReportCentre(window, "install_btn");
      ReportCentre(window, "install_setting");
    }
    Report("ready " + std::to_string(at.x + (b.left + b.right) / 2) + " " +
           std::to_string(at.y + (b.top + b.bottom) / 2));
    if (mode == "idle-box") loop.PostTask([&window] { window.ClickControl("closebtn"); });
  });
  // The window's minimised state as the toolkit sees it, checked on the UI thread.
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    bool minimized = false;
    while (watching) {
      loop.PostTask([&] {
        if (window.IsClosed() || window.IsMinimized() == minimized) return;
        minimized = !minimized;
        Report(minimized ? "minimized" : "restored");
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const int code = loop.Run();
  watching = false;
  watcher.join();
  Report("end " + std::to_string(code));
  return code;
}
