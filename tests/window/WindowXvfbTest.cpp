// The real main window under its own X server: install clicked with the licence
// unticked, the licence box answered with the keyboard, the running page shown; and a
// window whose X server dies under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/OutputChild.h"
#include "support/TempDir.h"

namespace window_test {
namespace {

using testing_support::OnPath;
using testing_support::OutputChild;
using testing_support::RunTool;
using testing_support::VirtualDisplay;

std::vector<std::string> ChildEnv(const VirtualDisplay& x, const testing_support::TempDir& dir) {
  return {x.Env(), "SETUP_UI_HOST=sdl", "SETUP_SCALE=1", "SETUP_SETTINGS_DIR=" + dir.path().string(),
          "LC_ALL=en_US.UTF-8"};
}

// Clicks the install button (the child's "ready" point) until the child reports `answer`.
bool ClickInstallUntil(OutputChild& app, const VirtualDisplay& x, const std::string& answer) {
  EXPECT_EQ("host sdl", app.WaitForLine("host ", 20000)) << app.Transcript();
  const std::string ready = app.WaitForLine("ready ", 20000);
  int px = 0, py = 0;
  if (std::sscanf(ready.c_str(), "ready %d %d", &px, &py) != 2) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    RunTool({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", "1"}, {x.Env()});
    if (app.WaitFor(answer, 2000)) return true;
  }
  return false;
}

TEST(WindowXvfbTest, InstallWithTheLicenceAnsweredByKeyboard) {
  if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  testing_support::TempDir dir;
  VirtualDisplay x;
  ASSERT_TRUE(x.Start()) << "Xvfb did not report a display";
  const std::filesystem::path shot = dir / "running.png";
  OutputChild app;
  ASSERT_TRUE(app.Start({WINDOW_XVFB_CHILD, SETUP_SKIN_DIR, shot.string()}, ChildEnv(x, dir)));
  ASSERT_TRUE(ClickInstallUntil(app, x, "box 14")) << "the licence question never came: " << app.Transcript();
  // Enter on the box answers with its first button, "Agree and Install".
  bool answered = false;
  for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
    RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "VODADUror", "windowfocus", "--sync", "%1"},
            {x.Env()});
    RunTool({"xdotool", "key", "Return"}, {x.Env()});
    answered = app.WaitFor("result ", 2000);
  }
  ASSERT_TRUE(answered) << app.Transcript();
  EXPECT_NE(std::string::npos, app.Transcript().find("result 1")) << app.Transcript();
  EXPECT_TRUE(app.WaitFor("running", 10000)) << app.Transcript();
  ASSERT_TRUE(app.Wait(20000));
  EXPECT_EQ(0, app.ExitCode());
  EXPECT_TRUE(std::filesystem::exists(shot));
}

// A failed download whose cause is known: the real window's failure view carries the
// detail line under its title and retry button.
TEST(WindowXvfbTest, FailureViewTellsWhyInTheRealWindow) {
  if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  testing_support::TempDir dir;
  VirtualDisplay x;
  ASSERT_TRUE(x.Start()) << "Xvfb did not report a display";
  const std::filesystem::path shot = dir / "failure.png";
  OutputChild app;
  ASSERT_TRUE(app.Start({WINDOW_XVFB_CHILD, SETUP_SKIN_DIR, shot.string(), "failure"}, ChildEnv(x, dir)));
  ASSERT_TRUE(ClickInstallUntil(app, x, "running")) << app.Transcript();
  EXPECT_EQ(
      "detail The network returned a web page instead of the installer. Sign in to the network, or check the "
      "proxy.",
      app.WaitForLine("detail ", 10000))
      << app.Transcript();
  ASSERT_TRUE(app.Wait(20000));
  EXPECT_EQ(0, app.ExitCode());
  EXPECT_TRUE(std::filesystem::exists(shot));
}

// The X server goes away under a shown window (a desktop session that ends, a remote
// display that drops), on its own and with a modal box over it: the windows close as
// their user would close them, with one log line, and the loop ends instead of waiting
// on a connection that is gone.
TEST(WindowXvfbTest, WindowWhoseDisplayDiesEndsItsLoop) {
  if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  struct Case {
    const char* mode;
    const char* shown;  // what the child says once it is ready to lose its display
  };
  for (const Case& c : {Case{"idle", "ready "}, Case{"idle-box", "box open"}}) {
    SCOPED_TRACE(c.mode);
    testing_support::TempDir dir;
    VirtualDisplay x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not report a display";
    OutputChild app;
    ASSERT_TRUE(
        app.Start({WINDOW_XVFB_CHILD, SETUP_SKIN_DIR, (dir / "unused.png").string(), c.mode}, ChildEnv(x, dir)));
    ASSERT_EQ("host sdl", app.WaitForLine("host ", 20000)) << app.Transcript();
    ASSERT_TRUE(app.WaitFor(c.shown, 20000)) << app.Transcript();
    x.Kill();
    EXPECT_TRUE(app.WaitFor("display connection lost", 10000)) << app.Transcript();
    EXPECT_TRUE(app.WaitFor("closing", 10000)) << app.Transcript();
    EXPECT_TRUE(app.WaitFor("end 0", 10000)) << "the loop did not end: " << app.Transcript();
    ASSERT_TRUE(app.Wait(10000)) << "the window kept running without its display: " << app.Transcript();
    EXPECT_EQ(0, app.ExitCode());
    size_t lines = 0;
    for (size_t at = app.Transcript().find("display connection lost"); at != std::string::npos;
         at = app.Transcript().find("display connection lost", at + 1))
      ++lines;
    EXPECT_EQ(1u, lines) << app.Transcript();
  }
}

}  // namespace
}  // namespace window_test
