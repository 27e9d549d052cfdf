// The real main window under its own X server: install clicked with the licence
// unticked, the licence box answered with the keyboard, the running page shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "ChildHelper.h"
#include "support/TempDir.h"

namespace window_test {
namespace {

// Runs xdotool with the arguments; true when it exited with 0.
bool Xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Helper tool;
  if (!tool.Start(argv, {display})) return false;
  return WaitExit(tool, 10000) == 0;
}

TEST(WindowXvfbTest, InstallWithTheLicenceAnsweredByKeyboard) {
  if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  testing_support::TempDir dir;
  Helper xvfb;
  // The server writes the display number it chose to fd 1 (our pipe).
  ASSERT_TRUE(xvfb.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}));
  const std::string number = xvfb.WaitForLine("", 20000);
  ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
  const std::string display = "DISPLAY=:" + number;

  const std::filesystem::path shot = dir / "running.png";
  Helper app;
  ASSERT_TRUE(app.Start({WINDOW_XVFB_CHILD, SETUP_SKIN_DIR, shot.string()},
                        {display, "SETUP_UI_HOST=sdl", "SETUP_SETTINGS_DIR=" + dir.path().string(),
                         "LC_ALL=en_US.UTF-8", "WAYLAND_DISPLAY="}));
  EXPECT_EQ("host sdl", app.WaitForLine("host ", 20000)) << app.buffer;
  const std::string ready = app.WaitForLine("ready ", 20000);
  int x = 0, y = 0;
  ASSERT_EQ(2, std::sscanf(ready.c_str(), "ready %d %d", &x, &y)) << app.buffer;

  bool boxShown = false;
  for (int attempt = 0; attempt < 5 && !boxShown; ++attempt) {
    Xdotool(display, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    boxShown = app.WaitFor("box 14", 2000);
  }
  ASSERT_TRUE(boxShown) << "the licence question never came: " << app.buffer;
  // Enter on the box answers with its first button, "Agree and Install".
  bool answered = false;
  for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
    Xdotool(display, {"search", "--sync", "--name", "VODADUror", "windowfocus", "--sync", "%1"});
    Xdotool(display, {"key", "Return"});
    answered = app.WaitFor("result ", 2000);
  }
  ASSERT_TRUE(answered) << app.buffer;
  EXPECT_NE(std::string::npos, app.buffer.find("result 1")) << app.buffer;
  EXPECT_TRUE(app.WaitFor("running", 10000)) << app.buffer;
  EXPECT_EQ(0, WaitExit(app, 20000));
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace window_test
