// One real window: an X server started here, a button clicked with xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/OutputChild.h"
#include "support/TempDir.h"

namespace ui_test {
namespace {

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// The next line that starts with one of the child's own words (its log lines are skipped).
bool ReadReport(testing_support::OutputChild& child, std::string& line, int ms) {
  while (child.ReadLine(line, ms)) {
    if (line.rfind("host ", 0) == 0 || line.rfind("ready ", 0) == 0 || line == "click") return true;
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

  // The X server picks a free display and writes its number to fd 3.
  int displayPipe[2];
  ASSERT_EQ(pipe(displayPipe), 0);
  testing_support::OutputChild xvfb;
  ASSERT_TRUE(
      xvfb.Start({"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, displayPipe[1]));
  close(displayPipe[1]);
  std::string displayBuffer, displayNumber;
  bool started = testing_support::ReadLine(displayPipe[0], displayBuffer, displayNumber, 20000);
  close(displayPipe[0]);
  ASSERT_TRUE(started) << "Xvfb did not report a display";
  std::string display = "DISPLAY=:" + displayNumber;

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
  xvfb.Stop();
}

}  // namespace
}  // namespace ui_test
