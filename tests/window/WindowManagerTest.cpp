// The real main window under a real window manager (openbox on a private X server):
// the caption drags the window, the close button asks the close question, the running
// page's hide button minimises the window and the window manager restores it, and a
// close from the window manager ends the window through its close handling. A message
// box is a dialog of the main window that a click on the main window cannot bury, and
// a click on the caption too quick for the window manager starts no drag.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/OutputChild.h"
#include "support/TempDir.h"

namespace window_test {
namespace {

using testing_support::OnPath;
using testing_support::OutputChild;
using testing_support::RunTool;
using testing_support::VirtualDisplay;

// Only what the test uses: Alt+F4 closes, new windows take the focus.
constexpr const char* OPENBOX_RC = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
</openbox_config>
)";

struct Point {
  int x = 0, y = 0;
};

class WindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed; the window manager test is skipped";
    ASSERT_TRUE(display_.Start()) << "Xvfb did not report a display";
    const std::filesystem::path rc = dir_ / "rc.xml";
    std::ofstream(rc) << OPENBOX_RC;
    // Its settings and cache stay in the test's folder.
    ASSERT_TRUE(
        wm_.Start({"openbox", "--sm-disable", "--config-file", rc.string()},
                  {display_.Env(), "HOME=" + dir_.path().string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                   "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "XDG_DATA_HOME=" + (dir_ / "data").string()}));
    ASSERT_TRUE(Eventually([&] {
      std::string out;
      return X({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out) == 0 && out.find("window id") != std::string::npos;
    })) << "openbox did not take the display";
  }

  int X(const std::vector<std::string>& args, std::string* out = nullptr) {
    return RunTool(args, {display_.Env()}, out);
  }
  // Polls `done` for up to `ms` real milliseconds (the window manager and the child
  // answer asynchronously).
  static bool Eventually(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited <= ms; waited += 100) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string Window(pid_t pid) {
    std::string out;
    X({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)}, &out);
    return out.substr(0, out.find('\n'));
  }
  struct Geometry {
    Point at;
    int width = 0, height = 0;
  };
  Geometry Placed(const std::string& window) {
    std::string out;
    X({"xdotool", "getwindowgeometry", "--shell", window}, &out);
    Geometry g;
    auto number = [&out](const char* key) {
      const size_t at = out.find(key);
      return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key));
    };
    g.at = Point{number("\nX="), number("\nY=")};
    g.width = number("WIDTH=");
    g.height = number("HEIGHT=");
    return g;
  }
  Point Origin(const std::string& window) {
    std::string out;
    X({"xdotool", "getwindowgeometry", "--shell", window}, &out);
    Point p;
    const size_t x = out.find("X="), y = out.find("Y=");
    if (x != std::string::npos) p.x = std::atoi(out.c_str() + x + 2);
    if (y != std::string::npos) p.y = std::atoi(out.c_str() + y + 2);
    return p;
  }
  std::string WmState(const std::string& window) {
    std::string out;
    X({"xprop", "-id", window, "WM_STATE"}, &out);
    return out;
  }
  // "at <name> x y" from the child: the control's centre inside the window.
  static Point At(OutputChild& app, const std::string& name) {
    Point p{-1, -1};
    std::sscanf(app.WaitForLine("at " + name + " ", 20000).c_str() + 4 + name.size(), "%d %d", &p.x, &p.y);
    return p;
  }
  void Click(const std::string& window, Point inside) {
    const Point o = Origin(window);
    X({"xdotool", "mousemove", std::to_string(o.x + inside.x), std::to_string(o.y + inside.y), "click", "1"});
  }

  std::string Prop(const std::string& window, const std::string& name) {
    std::string out;
    X({"xprop", "-id", window, name}, &out);
    return out;
  }
  // Client windows bottom to top, as the window manager stacks them.
  std::vector<unsigned long> Stacking() {
    std::string out;
    X({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, &out);
    std::vector<unsigned long> ids;
    for (size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
      ids.push_back(std::stoul(out.substr(at), nullptr, 16));
    return ids;
  }
  bool StartChild(OutputChild& app, const std::string& mode, const std::string& scale = "1") {
    return app.Start({WINDOW_XVFB_CHILD, SETUP_SKIN_DIR, (dir_ / "unused.png").string(), mode},
                     {display_.Env(), "SETUP_UI_HOST=sdl", "SETUP_SCALE=" + scale,
                      "SETUP_SETTINGS_DIR=" + dir_.path().string(), "LC_ALL=en_US.UTF-8"});
  }

  testing_support::TempDir dir_;
  VirtualDisplay display_;
  OutputChild wm_;
};

TEST_F(WindowManagerTest, CaptionDragCloseQuestionMinimiseRestoreAndClose) {
  OutputChild app;
  ASSERT_TRUE(app.Start({WINDOW_XVFB_CHILD, SETUP_SKIN_DIR, (dir_ / "unused.png").string(), "wm"},
                        {display_.Env(), "SETUP_UI_HOST=sdl", "SETUP_SCALE=1",
                         "SETUP_SETTINGS_DIR=" + dir_.path().string(), "LC_ALL=en_US.UTF-8"}));
  ASSERT_EQ("host sdl", app.WaitForLine("host ", 20000)) << app.Transcript();
  const Point closeButton = At(app, "closebtn");
  const Point installButton = At(app, "install_btn");
  ASSERT_FALSE(app.WaitForLine("ready ", 20000).empty()) << app.Transcript();
  const std::string window = Window(app.Pid());
  ASSERT_FALSE(window.empty()) << "no visible window of the child";
  ASSERT_TRUE(Eventually([&] { return WmState(window).find("Normal") != std::string::npos; })) << WmState(window);

  // Caption drag: pressed on the empty top of the setup page, moved, released.
  const Point before = Origin(window);
  const Point grip{100, 50};
  X({"xdotool",
     "mousemove",
     std::to_string(before.x + grip.x),
     std::to_string(before.y + grip.y),
     "sleep",
     "0.2",
     "mousedown",
     "1",
     "sleep",
     "0.2",
     "mousemove_relative",
     "--",
     "40",
     "20",
     "sleep",
     "0.2",
     "mousemove_relative",
     "--",
     "60",
     "40",
     "sleep",
     "0.2",
     "mouseup",
     "1"});
  Point after;
  EXPECT_TRUE(Eventually([&] {
    after = Origin(window);
    return after.x != before.x || after.y != before.y;
  })) << "the window did not move";
  // The window follows the pointer (a few pixels of slack for the manager's edge resistance).
  EXPECT_NEAR(before.x + 100, after.x, 4);
  EXPECT_NEAR(before.y + 60, after.y, 4);
  EXPECT_TRUE(app.Transcript().find("box ") == std::string::npos) << "the drag clicked a control: " << app.Transcript();

  // The close button asks; Escape answers "no" and the window stays.
  Click(window, closeButton);
  ASSERT_TRUE(app.WaitFor("box 2", 10000)) << app.Transcript();
  bool answered = false;
  for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
    // The key goes through the server (XTEST) to the focused box: a key sent to a named
    // window would outlive the box it closes.
    X({"xdotool", "search", "--sync", "--name", "VODADUror", "windowactivate", "--sync", "%1"});
    X({"xdotool", "key", "Escape"});
    answered = app.WaitFor("result ", 2000);
  }
  ASSERT_TRUE(answered) << app.Transcript();
  EXPECT_NE(std::string::npos, app.Transcript().find("result 2")) << app.Transcript();
  EXPECT_EQ(std::string::npos, app.Transcript().find("closing")) << app.Transcript();

  // Install: the running page with its hide button. The focus comes back from the closed
  // box a moment later; a click before that may go nowhere, so it is given again.
  bool running = false;
  for (int attempt = 0; attempt < 5 && !running; ++attempt) {
    X({"xdotool", "windowactivate", "--sync", window});
    Click(window, installButton);
    running = app.WaitFor("running", 2000);
  }
  ASSERT_TRUE(running) << app.Transcript();
  const Point hideButton = At(app, "install_minbtn");
  ASSERT_GE(hideButton.x, 0) << app.Transcript();
  Click(window, hideButton);
  EXPECT_TRUE(Eventually([&] { return WmState(window).find("Iconic") != std::string::npos; })) << WmState(window);
  EXPECT_TRUE(app.WaitFor("minimized", 10000)) << app.Transcript();

  // The window manager brings it back (a taskbar click does the same).
  X({"xdotool", "windowactivate", window});
  EXPECT_TRUE(Eventually([&] { return WmState(window).find("Normal") != std::string::npos; })) << WmState(window);
  EXPECT_TRUE(app.WaitFor("restored", 10000)) << app.Transcript();

  // Alt+F4: the window manager's close asks the window's own close question; Return
  // answers "yes" and the window closes.
  X({"xdotool", "windowactivate", "--sync", window});
  X({"xdotool", "key", "alt+F4"});
  ASSERT_TRUE(app.WaitFor("box open", 10000, 2)) << app.Transcript();
  answered = false;
  for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
    X({"xdotool", "search", "--sync", "--name", "VODADUror", "windowactivate", "--sync", "%1"});
    X({"xdotool", "key", "Return"});
    answered = app.WaitFor("result ", 2000, 2);
  }
  ASSERT_TRUE(answered) << app.Transcript();
  EXPECT_NE(std::string::npos, app.Transcript().find("result 1")) << app.Transcript();
  EXPECT_TRUE(app.WaitFor("closing", 10000)) << app.Transcript();
  EXPECT_TRUE(app.WaitFor("end 0", 10000)) << app.Transcript();
  ASSERT_TRUE(app.Wait(10000)) << app.Transcript();
  EXPECT_EQ(0, app.ExitCode());
}

// The close question over the main window: the window manager knows it as a dialog of
// the main window (transient for it, modal, out of the task bar and the pager), and a
// click on the main window leaves the question above it instead of burying it.
TEST_F(WindowManagerTest, MessageBoxStaysAboveItsOwner) {
  OutputChild app;
  ASSERT_TRUE(StartChild(app, "idle-box"));
  ASSERT_EQ("host sdl", app.WaitForLine("host ", 20000)) << app.Transcript();
  ASSERT_TRUE(app.WaitFor("box open", 20000)) << app.Transcript();
  std::string found;
  ASSERT_TRUE(Eventually([&] {
    found.clear();
    return X({"xdotool", "search", "--onlyvisible", "--name", "VODADUror"}, &found) == 0 && !found.empty();
  })) << "the box is not shown";
  const std::string box = found.substr(0, found.find('\n'));
  std::string all;
  X({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.Pid())}, &all);
  std::string main;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\n', at);
    const std::string id = all.substr(at, end - at);
    if (!id.empty() && id != box) main = id;
    at = end == std::string::npos ? all.size() : end + 1;
  }
  ASSERT_FALSE(main.empty()) << all;
  const unsigned long mainId = std::stoul(main), boxId = std::stoul(box);

  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", mainId);
  EXPECT_NE(std::string::npos, Prop(box, "WM_TRANSIENT_FOR").find(hex)) << Prop(box, "WM_TRANSIENT_FOR");
  EXPECT_NE(std::string::npos, Prop(box, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"));
  const std::string state = Prop(box, "_NET_WM_STATE");
  for (const char* s : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_MODAL"})
    EXPECT_NE(std::string::npos, state.find(s)) << state;
  EXPECT_EQ(std::string::npos, Prop(main, "_NET_WM_STATE").find("SKIP_TASKBAR")) << "the main window left the task bar";

  auto boxAboveMain = [&] {
    const auto ids = Stacking();
    const auto m = std::find(ids.begin(), ids.end(), mainId), b = std::find(ids.begin(), ids.end(), boxId);
    return m != ids.end() && b != ids.end() && b > m;
  };
  ASSERT_TRUE(Eventually(boxAboveMain)) << "stacking before the click";
  // Clicks on the main window, outside the box: on the page and on its caption.
  for (const Point inside : {Point{30, 340}, Point{20, 20}}) {
    X({"xdotool", "windowraise", main});
    Click(main, inside);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Eventually(boxAboveMain, 3000))
        << "the box went behind the main window after a click at " << inside.x << "," << inside.y;
  }
  EXPECT_EQ(std::string::npos, app.Transcript().find("result ")) << "the click reached the box: " << app.Transcript();
  app.Stop();
}

// A press and a release 1 ms apart on the caption, then the pointer moves with no button
// held: the window stays where it was.
TEST_F(WindowManagerTest, QuickClickOnTheCaptionStartsNoDrag) {
  OutputChild app;
  ASSERT_TRUE(StartChild(app, "wm"));
  ASSERT_EQ("host sdl", app.WaitForLine("host ", 20000)) << app.Transcript();
  ASSERT_FALSE(app.WaitForLine("ready ", 20000).empty()) << app.Transcript();
  const std::string window = Window(app.Pid());
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(Eventually([&] { return WmState(window).find("Normal") != std::string::npos; })) << WmState(window);
  const Point before = Origin(window);
  X({"xdotool",
     "mousemove",
     std::to_string(before.x + 100),
     std::to_string(before.y + 50),
     "sleep",
     "0.2",
     "mousedown",
     "1",
     "sleep",
     "0.001",
     "mouseup",
     "1",
     "sleep",
     "0.3",
     "mousemove_relative",
     "--",
     "80",
     "60",
     "sleep",
     "0.3",
     "mousemove_relative",
     "--",
     "40",
     "30",
     "sleep",
     "0.5"});
  const Point after = Origin(window);
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.y, after.y);
  app.Stop();
}

// The desktop asks for scale 2 on a 1024 x 768 screen: the wizard is drawn at the
// largest step that holds it with its panel open (1.25) and lies wholly on the screen,
// panel closed and open.
TEST_F(WindowManagerTest, ScaleTwoOnAShortScreenStaysInsideIt) {
  OutputChild app;
  ASSERT_TRUE(StartChild(app, "wm", "2"));
  ASSERT_EQ("host sdl", app.WaitForLine("host ", 20000)) << app.Transcript();
  const Point setting = At(app, "install_setting");
  ASSERT_FALSE(app.WaitForLine("ready ", 20000).empty()) << app.Transcript();
  const std::string window = Window(app.Pid());
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(Eventually([&] { return WmState(window).find("Normal") != std::string::npos; })) << WmState(window);
  auto onScreen = [](const Geometry& g) {
    return g.at.x >= 0 && g.at.y >= 0 && g.at.x + g.width <= 1024 && g.at.y + g.height <= 768;
  };
  Geometry g = Placed(window);
  EXPECT_EQ(813, g.width);
  EXPECT_EQ(450, g.height);
  EXPECT_TRUE(onScreen(g)) << g.at.x << "," << g.at.y;
  // The reported centre is in layout pixels; the click lands in device pixels.
  Click(window, Point{static_cast<int>(setting.x * 1.25), static_cast<int>(setting.y * 1.25)});
  ASSERT_TRUE(Eventually([&] { return Placed(window).height == 700; })) << Placed(window).height;
  g = Placed(window);
  EXPECT_TRUE(onScreen(g)) << g.at.x << "," << g.at.y << " " << g.width << "x" << g.height;
  app.Stop();
}

}  // namespace
}  // namespace window_test
