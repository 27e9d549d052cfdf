// Opens a real SDL window under the X server of DISPLAY, tells the parent where the
// button is, and reports its click; the parent test drives it with xdotool.
// With --direct first: shows the window, then draws red straight onto one part of it
// (Window::PaintDirect with an area), reports the window's place and stays open; the
// parent reads the screen back.
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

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

// The area drawn red, in layout pixels.
constexpr ui::Rect DIRECT_AREA{50, 30, 150, 70};

int DirectMain(const char* skinFolder) {
  ui::SetCurrentSkinSource(std::make_shared<ui::FolderSkinSource>(skinFolder));
  auto& loop = ui::MessageLoop::Instance();
  ui::Window w;
  if (!w.Create("InstallCustom.xml")) return 3;
  w.MoveTo({40, 60});
  w.Show();
  // The X server's expose of the new window repaints it whole: let that pass first.
  for (int i = 0; i < 25; ++i) {
    loop.RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  loop.RunUntilIdle();
  w.PaintDirect(
      [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
      },
      DIRECT_AREA);
  const ui::Point at = w.Position();
  const ui::Size device = w.DeviceSize();
  std::printf("direct %d %d %d %d %g\n", at.x, at.y, device.cx, device.cy, w.Scale());
  std::fflush(stdout);
  // Open long enough for the parent to read the screen; SDL turns a SIGTERM into an
  // event the loop does not end on, so the child ends by itself.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--direct") == 0) return DirectMain(argv[2]);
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
