// One real window: an X server started here, a button clicked with xdotool.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "support/OutputChild.h"
#include "support/TempDir.h"

namespace ui_test {
namespace {

using testing_support::OnPath;

// The next line that starts with one of the child's own words (its log lines are skipped).
bool ReadReport(testing_support::OutputChild& child, std::string& line, int ms) {
  while (child.ReadLine(line, ms)) {
    if (line.rfind("host ", 0) == 0 || line.rfind("ready ", 0) == 0 || line == "click" || line.rfind("direct ", 0) == 0)
      return true;
  }
  return false;
}

TEST(XvfbTest, RealWindowButtonClickedWithXdotool) {
  if (!OnPath("Xvfb") || !OnPath("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed; the real-window test is skipped";
  testing_support::TempDir dir;
  dir.Write("InstallCustom.xml", R"(<Window size="400,120" bkcolor="#ffffffff">
  <Font id="0" name="Tahoma" size="14"/>
  <VerticalLayout>
    <Control height="40"/>
    <HorizontalLayout height="40"><Control/><Button name="install_btn" width="200" text="Install" bkcolor="#ff28bf74"
      hotbkcolor="#ff1e9c5e" textcolor="#ffffffff" font="0"/><Control/></HorizontalLayout>
    <Control/>
  </VerticalLayout>
</Window>)");

  testing_support::VirtualDisplay server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not report a display";
  const std::string display = server.Env();

  std::filesystem::path shot = dir / "real-window.png";
  testing_support::OutputChild app;
  ASSERT_TRUE(app.Start({UI_XVFB_CHILD, dir.path().string(), shot.string()}, {display, "SETUP_UI_HOST=sdl"}));
  std::string line;
  ASSERT_TRUE(ReadReport(app, line, 20000));
  EXPECT_EQ(line, "host sdl");
  ASSERT_TRUE(ReadReport(app, line, 20000));
  ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "ready %d %d", &x, &y), 2);

  bool clicked = false;
  for (int attempt = 0; attempt < 5 && !clicked; ++attempt) {
    testing_support::OutputChild tool;
    ASSERT_TRUE(tool.Start({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, {display}));
    tool.Wait(-1);
    clicked = ReadReport(app, line, 2000) && line == "click";
  }
  EXPECT_TRUE(clicked) << "the window never reported the click";
  // The window closes itself after the click; a child still running is stopped when
  // `app` goes.
  app.Wait(10000);
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 500u);
}

// Ctrl+C and kill end a program with a real window as they end any other program.
// A display that does not answer is no display: the program falls back to the headless
// host (and says so) instead of a window SDL keeps off screen, which nobody would see.
TEST(XvfbTest, ADisplayThatDoesNotAnswerGivesNoInvisibleWindow) {
  testing_support::TempDir dir;
  dir.Write("InstallCustom.xml",
            R"(<Window size="200,100"><VerticalLayout><Button name="install_btn"/></VerticalLayout></Window>)");
  testing_support::OutputChild app;
  ASSERT_TRUE(app.Start({UI_XVFB_CHILD, dir.path().string(), (dir / "shot.png").string()},
                        {"DISPLAY=:1999", "WAYLAND_DISPLAY=", "SETUP_UI_HOST=sdl"}));
  std::string line;
  ASSERT_TRUE(ReadReport(app, line, 20000));
  EXPECT_EQ(line, "host headless");
  ::kill(app.Pid(), SIGTERM);
  app.Wait(10000);
}

TEST(XvfbTest, TerminationSignalsEndARealWindowsProgram) {
  if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  testing_support::TempDir dir;
  dir.Write("InstallCustom.xml",
            R"(<Window size="200,100"><VerticalLayout><Button name="install_btn"/></VerticalLayout></Window>)");
  testing_support::VirtualDisplay server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not report a display";
  for (int signal : {SIGINT, SIGTERM}) {
    testing_support::OutputChild app;
    ASSERT_TRUE(app.Start({UI_XVFB_CHILD, dir.path().string(), (dir / "shot.png").string()},
                          {server.Env(), "SETUP_UI_HOST=sdl"}));
    std::string line;
    ASSERT_TRUE(ReadReport(app, line, 20000));
    ASSERT_TRUE(ReadReport(app, line, 20000)) << "the window did not report ready";
    ::kill(app.Pid(), signal);
    EXPECT_TRUE(app.Wait(10000)) << "signal " << signal << " left the program running";
  }
}

// Drawing straight onto a part of a shown 2x window copies just that part to the X
// server, at the right place: the screen shows the red area and the white rest.
TEST(XvfbTest, DirectDrawingOnAPartReachesTheScreenInPlace) {
  if (!OnPath("Xvfb") || !OnPath("import")) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
  testing_support::TempDir dir;
  dir.Write("InstallCustom.xml", R"(<Window size="200,100" bkcolor="#ffffffff"><VerticalLayout/></Window>)");
  testing_support::VirtualDisplay server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not report a display";
  const std::string display = server.Env();

  testing_support::OutputChild app;
  ASSERT_TRUE(
      app.Start({UI_XVFB_CHILD, "--direct", dir.path().string()}, {display, "SETUP_UI_HOST=sdl", "SETUP_SCALE=2"}));
  std::string line;
  ASSERT_TRUE(ReadReport(app, line, 20000));
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "direct %d %d %d %d %lf", &x, &y, &width, &height, &scale), 5) << line;
  ASSERT_EQ(scale, 2);
  ASSERT_EQ(width, 400);

  const std::filesystem::path shot = dir / "screen.png";
  testing_support::OutputChild grab;
  ASSERT_TRUE(grab.Start(
      {"import", "-window", "root", "-crop",
       std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y),
       "+repage", shot.string()},
      {display}));
  grab.Wait(20000);
  app.Wait(20000);
  server.Stop();
  cairo_surface_t* screen = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(screen), CAIRO_STATUS_SUCCESS) << "no screen picture";
  ASSERT_EQ(cairo_image_surface_get_width(screen), width);
  auto rgb = [&](int px, int py) { return PixelAt(screen, px, py) & 0x00ffffffu; };
  // The layout area 50,30 - 150,70 is 100,60 - 300,140 on the screen.
  for (auto [px, py] : {std::pair{100, 60}, std::pair{299, 139}, std::pair{200, 100}})
    EXPECT_EQ(rgb(px, py), 0xff0000u) << px << "," << py;
  for (auto [px, py] : {std::pair{99, 60}, std::pair{100, 59}, std::pair{300, 100}, std::pair{200, 140},
                        std::pair{10, 10}, std::pair{390, 190}})
    EXPECT_EQ(rgb(px, py), 0xffffffu) << px << "," << py;
  cairo_surface_destroy(screen);
}

}  // namespace
}  // namespace ui_test
