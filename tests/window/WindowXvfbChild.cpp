// The real main window for the X server test: the shipped skin, the licence unticked,
// a flow that only shows the running page. It reports on standard output:
// "host <name>", "ready <x> <y>" (screen point of install_btn), "box <kind>",
// "result <answer>", "running"; then it saves a screenshot and ends.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "Common/MessageBoxWnd.h"
#include "Common/install_ui_mainwnd.h"
#include "ui/CheckBox.h"
#include "ui/MessageLoop.h"
#include "ui/SkinSource.h"

namespace {

class ShowOnlyFlow final : public install::IInstallFlow {
 public:
  ShowOnlyFlow(install::IInstallWindow& w, std::string shot) : window_(w), shot_(std::move(shot)) {}
  int BeginInstallTask() override {
    window_.ShowRunningPage();
    window_.SelectPages(1, 1);
    std::printf("running\n");
    std::fflush(stdout);
    ui::MessageLoop::Instance().PostTask([this] {
      if (auto* w = dynamic_cast<InstallUIMainWnd*>(&window_)) w->SaveScreenshot(shot_);
      ui::MessageLoop::Instance().PostQuit(0);
    });
    return 0;
  }
  void OnTimer(int) override {}
  void DeleteDownloadedFiles() override {}
  void IncreaseRequestCounter() override {}
  void OnWindowClosing() override {}
  std::string UsedUrl() const override { return {}; }
  bool Retried() const override { return false; }
  void SetRetried(bool) override {}

 private:
  install::IInstallWindow& window_;
  std::string shot_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  alarm(60);  // never outlives a test that went wrong
  ui::SetCurrentSkinSource(std::make_shared<ui::FolderSkinSource>(argv[1]));
  const std::string shot = argv[2];
  MainWindowHooks h;
  h.makeFlow = [shot](install::IInstallWindow& w, CConfigure&, const ILabelSource&) {
    return std::make_unique<ShowOnlyFlow>(w, shot);
  };
  h.localFlag = [](const std::string&) { return false; };
  h.makeTaskbar = [] { return std::make_unique<LoggingTaskbarProgress>(); };
  h.showMessageBox = [](InstallUIMainWnd& w, int kind) {
    std::printf("box %d\n", kind);
    std::fflush(stdout);
    const int result = MessageBoxWnd::Run(kind, w.LanguageIndex(), &w, false);
    std::printf("result %d\n", result);
    std::fflush(stdout);
    return result;
  };
  InstallUIMainWnd window("QM_UI_Frame_277", std::move(h));
  if (!window.CreateMainWindow()) return 1;
  window.Find<ui::CheckBox>("license_checkbox")->SetCheck(false, false);
  window.Show();
  ui::MessageLoop& loop = ui::MessageLoop::Instance();
  loop.PostTask([&window, &loop] {
    window.Render();
    const ui::Rect b = window.FindControl("install_btn")->Pos();
    const ui::Point at = window.Position();
    std::printf("host %s\nready %d %d\n", loop.Host().Name().c_str(), at.x + (b.left + b.right) / 2,
                at.y + (b.top + b.bottom) / 2);
    std::fflush(stdout);
  });
  return loop.Run();
}
