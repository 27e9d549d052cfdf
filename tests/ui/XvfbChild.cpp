// Opens a real SDL window under the X server of DISPLAY, tells the parent where the
// button is, and reports its click; the parent test drives it with xdotool.
#include <cstdio>
#include <memory>

#include "ui/SkinSource.h"
#include "ui/Window.h"

namespace {

class ClickWindow : public ui::Window {
 public:
  explicit ClickWindow(std::string shot) : shot_(std::move(shot)) {}
  void InitWindow() override {
    AddNotifyHandler(
        "click",
        [this](ui::Notification&) {
          std::printf("click\n");
          std::fflush(stdout);
          SaveScreenshot(shot_);
          Close(0);
        },
        "install_btn");
  }

 private:
  std::string shot_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ui_xvfb_child SKIN_FOLDER SCREENSHOT\n");
    return 2;
  }
  ui::SetCurrentSkinSource(std::make_shared<ui::FolderSkinSource>(argv[1]));
  auto& loop = ui::MessageLoop::Instance();
  std::printf("host %s\n", loop.Host().Name().c_str());
  ClickWindow w(argv[2]);
  if (!w.Create("InstallCustom.xml")) return 3;
  w.SetQuitOnClose(true);
  w.MoveTo({40, 60});
  w.Show();
  loop.RunUntilIdle();
  ui::Point at = w.Position();
  ui::Point c = w.FindControl("install_btn")->Pos().Center();
  std::printf("ready %d %d\n", at.x + c.x, at.y + c.y);
  std::fflush(stdout);
  return loop.Run();
}
