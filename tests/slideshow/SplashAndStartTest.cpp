/*
 * Checks what happens from the click on the start button until the installer window closes. The
 * click looks up the product's program below the install folder, reports the launch and starts it,
 * either directly or from a splash window that animates while a thread does the start. A failed
 * start ends in an error event and a message box with a hint, and another kind of download is
 * shown in the file manager instead. The tests replace the launcher, the message box and the
 * clock, then compare recorded commands, box texts and telemetry. Closing the main window is left
 * to the message loop, so tests run the loop before they look for it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Common/CAlientWnd.h"
#include "Common/PlainMessageBox.h"
#include "Common/ProductStart.h"
#include "WizardEndFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {
using namespace wizard_test;
namespace fs = std::filesystem;

const char* const SPLASH_XML = R"(<Window size="320,320" caption="0,0,0,320" bktrans="true">
  <VerticalLayout bkimage="skin/waiting.png">
    <VerticalLayout name="foreImage" bkimage="skin/gif/bg00.png">
      <Label name="version" text="Notes"/>
    </VerticalLayout>
  </VerticalLayout></Window>)";

const char* const MAIN_XML = R"(<Window size="650,360"><VerticalLayout>
  <Edit name="install_file_path_edit"/></VerticalLayout></Window>)";

class SplashAndStartTest : public WizardEndFixture {
 protected:
  void SetUp() override {
    WizardEndFixture::SetUp();
    AddFile(CAlientWnd::SKIN_FILE, SPLASH_XML);
    for (int i = 0; i < CAlientWnd::FRAME_COUNT; ++i)
      AddFile(CAlientWnd::FrameImageName(i), SolidPng(32, 32, 0xFF000000u + i));
    // Records the box as "caption|text" and answers 1 at once. The desktop box would wait for a
    // user and stall the test.
    SetPlainMessageBoxForTesting([this](const std::string& caption, const std::string& text) {
      boxes_.push_back(caption + "|" + text);
      return 1;
    });
    // No installed .NET Framework: only a product that asks for one drops the splash.
    setenv("SETUP_SETTINGS_DIR", (dir_ / "settings").c_str(), 1);
  }
  void TearDown() override {
    // The hook captures this fixture, so it has to go before the fixture does.
    SetPlainMessageBoxForTesting(nullptr);
    unsetenv("SETUP_SETTINGS_DIR");
    WizardEndFixture::TearDown();
  }
  // An installed product "Notes" in <dir>/install/Notes Suite/.
  ProductStartInputs Installed(int splashSeconds) {
    // Only the program file is really written; the other paths are just values. The folder text
    // has blanks around it on purpose, as a user might type them, so a start that works also shows
    // they are trimmed. The .exe in the download address selects the product start, where .apk
    // leads to the file manager.
    dir_.Write("install/Notes Suite/Notes", "#!/bin/sh\n");
    ProductStartInputs in;
    in.installFolderText = "  " + (dir_ / "install").string() + " ";
    in.installFolder = (dir_ / "install" / "Notes Suite").string();
    in.extraDownloadUrl = "http://127.0.0.1:1/files/Notes_setup.exe";
    in.processName = "Notes";
    in.productName = "Quillmarch Notes";
    in.configLoaded = true;
    in.downloadedFile = (dir_ / "download" / "Notes_setup_1.2.exe").string();
    in.splashSeconds = splashSeconds;
    in.adminFlag = 1;
    in.launchHint = "Please use the desktop shortcut.";
    return in;
  }
  std::string ProductPath() const { return (dir_ / "install" / "Notes Suite" / "Notes").string(); }
  bool HasProgramStarted(const RecordingLauncher& l, const std::string& program) const {
    for (const auto& argv : l.Started())
      if (!argv.empty() && argv[0] == program) return true;
    return false;
  }
  testing_support::TempDir dir_;
  std::vector<std::string> boxes_;
};

// The index is taken modulo 21, so it may grow without limit: 43 is two full rounds plus 1 and
// gives bg01.
TEST(SplashFramesTest, TwentyOneFramesLoop) {
  EXPECT_EQ(CAlientWnd::FrameImageName(0), "skin/gif/bg00.png");
  EXPECT_EQ(CAlientWnd::FrameImageName(20), "skin/gif/bg20.png");
  EXPECT_EQ(CAlientWnd::FrameImageName(21), "skin/gif/bg00.png");
  EXPECT_EQ(CAlientWnd::FrameImageName(43), "skin/gif/bg01.png");
}

// The program path goes in with quotes and reaches the launcher without them. ShowSplash returns
// after the three seconds have passed on the test clock, and a good start produces neither a box
// nor a GA4 event from the splash itself.
TEST_F(SplashAndStartTest, SplashStartsTheProductStaysItsTimeAndCloses) {
  RecordingLauncher launcher;
  const int64_t before = clock_.TickMs();
  CAlientWnd splash(1, "\"" + ProductPath() + "\"", "Quillmarch Notes", 3, 0, "hint");
  EXPECT_EQ(splash.ShowSplash(), 0);
  EXPECT_TRUE(splash.IsClosed());
  EXPECT_TRUE(HasProgramStarted(launcher, ProductPath()));
  EXPECT_GE(clock_.TickMs() - before, 3000);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(telemetry_.Ga4Lines().empty());
}

TEST_F(SplashAndStartTest, SplashAnimationShowsTheNextFrameOnEveryTick) {
  RecordingLauncher launcher;
  CAlientWnd splash(1, "\"" + ProductPath() + "\"", "Quillmarch Notes", 1, 0, "hint");
  ASSERT_TRUE(splash.Create(CAlientWnd::SKIN_FILE));
  EXPECT_TRUE(ui::MessageLoop::Instance().HasTimer(splash.Id(), CAlientWnd::TIMER_ANIMATION_ID));
  // The counter belongs to the class, not to one splash, so it may already stand above 0 from an
  // earlier test. A tick shows the frame at the counter and then raises it: two ticks show first
  // and first + 1 and leave first + 2.
  const int first = CAlientWnd::FrameCounter();
  splash.OnTimer(CAlientWnd::TIMER_ANIMATION_ID);
  splash.OnTimer(CAlientWnd::TIMER_ANIMATION_ID);
  EXPECT_EQ(splash.FindControl("foreImage")->BkImage().file, CAlientWnd::FrameImageName(first + 1));
  EXPECT_EQ(CAlientWnd::FrameCounter(), first + 2);
  splash.ShowModal();  // the launch thread closes it
}

TEST_F(SplashAndStartTest, SplashWhoseStartFailsReportsShowsTheHintAndCloses) {
  // A launcher built with a number makes the start fail. The splash must then skip its remaining
  // time, so the elapsed clock stays below 3000 ms.
  RecordingLauncher launcher(13);
  CAlientWnd splash(1, "\"" + ProductPath() + "\"", "Quillmarch Notes", 3, 0, "Please use the desktop shortcut.");
  const int64_t before = clock_.TickMs();
  splash.ShowSplash();
  EXPECT_TRUE(splash.IsClosed());
  EXPECT_TRUE(telemetry_.HasGa4("Other", "FlowError", "DL019"));
  EXPECT_EQ(boxes_, std::vector<std::string>{"|Please use the desktop shortcut."});
  EXPECT_LT(clock_.TickMs() - before, 3000);  // no splash time after a failure
}

// ---- the start click ----

TEST_F(SplashAndStartTest, ProductPathFromTheFolderOrBelowIt) {
  dir_.Write("direct/Notes", "x");
  dir_.Write("tree/a/b/Notes", "x");
  dir_.Write("odd\"name/Notes", "x");
  const std::string direct = (dir_ / "direct").string(), tree = (dir_ / "tree").string();
  // The result is a quoted command line. Blanks and tabs around the folder are dropped, the folder
  // itself is tried and then the folders below it, and a failed search gives an empty pair of
  // quotes.
  EXPECT_EQ(ProductLaunchPath(" " + direct + "\t", "Notes", true), "\"" + direct + "/Notes\"");
  EXPECT_EQ(ProductLaunchPath(tree, "Notes", true), "\"" + tree + "/a/b/Notes\"");
  EXPECT_EQ(ProductLaunchPath(tree, "Other", true), "\"\"");
  EXPECT_EQ(ProductLaunchPath(direct, "Notes", false), "\"\"");
  // A quote inside the path would end the quoted command line too early, so such a folder gives no
  // program even though the file exists.
  EXPECT_EQ(ProductLaunchPath((dir_ / "odd\"name").string(), "Notes", true), "\"\"");
}

// The program's name comes from the update service: whatever it names, only a file
// inside the install folder starts, after ".." and links are resolved.
TEST_F(SplashAndStartTest, ProductPathNeverLeavesTheInstallFolder) {
  dir_.Write("direct/Notes", "x");
  dir_.Write("direct/sub/Helper", "x");
  dir_.Write("outside/Tool", "x");
  const std::string direct = (dir_ / "direct").string();
  // By their text both links lie below the install folder, and comparing path strings would accept
  // them. Resolving them first reveals that their targets are outside.
  std::filesystem::create_symlink(dir_ / "outside" / "Tool", dir_ / "direct" / "Link");
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "direct" / "linked");
  // The expected paths stand without quotes, which the loop adds. An accepted path comes back as
  // it was built, so "/sub/.." stays in it; resolving serves the check alone.
  const struct {
    const char* processName;
    std::string expected;
  } cases[] = {
      {"sub/../Notes", direct + "/sub/../Notes"},  // climbs, but stays inside
      {"../outside/Tool", ""},
      {"sub/../../outside/Tool", ""},
      {"Link", ""},         // a link to a file outside
      {"linked/Tool", ""},  // through a linked folder
      {"/usr/bin/env", ""},
      {"sub", ""},  // a folder is no program
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProductLaunchPath(direct, c.processName, true), "\"" + c.expected + "\"") << c.processName;
}

// Without a splash the label of the StartWindow event is 0 and the events are waited for. The
// funnel opens and closes with step 0, with the launch and the window start as steps 1 and 2
// between.
TEST_F(SplashAndStartTest, InstallerWithoutSplashStartsTheProductAndClosesTheWindow) {
  RecordingLauncher launcher;
  auto main = Open(MAIN_XML);
  bool launched = false;
  EXPECT_EQ(OnProductStartClick(Installed(0), *main, launched), StartClickResult::PRODUCT_STARTED);
  EXPECT_TRUE(launched);
  EXPECT_TRUE(HasProgramStarted(launcher, ProductPath()));
  EXPECT_TRUE(main->IsVisible());  // no splash: the window is not hidden first
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_TRUE(main->IsClosed());
  EXPECT_EQ(telemetry_.Ga4Lines(), (std::vector<std::string>{"Download/7.ProgramLaunch/", "Download/9.StartWindow/0"}));
  std::vector<std::string> funnel;
  for (const auto& e : telemetry_.Events()) {
    if (e.kind == "funnel") funnel.push_back(e.coreFuncName + "/" + std::to_string(e.funcStep) + "/" + e.action);
    if (e.kind == "ga4") EXPECT_TRUE(e.wait) << e.action;  // a splash time of 0 waits for each
  }
  EXPECT_EQ(funnel, (std::vector<std::string>{"Starting/0/CoreFuncStart", "Starting/1/ProgramLaunch",
                                              "Starting/2/StartWindow", "Starting/0/CoreFuncEnd"}));
}

TEST_F(SplashAndStartTest, InstallerWithSplashHidesTheWindowWhileTheProductStarts) {
  RecordingLauncher launcher;
  auto main = Open(MAIN_XML);
  bool launched = false;
  // A close that arrives inside the splash's modal loop must already see the start.
  bool launchedInSplash = false;
  // The task is queued before the click, so the first loop to run picks it up, and that is the
  // splash's modal loop. It sees true only if the flag is set before the splash opens.
  ui::MessageLoop::Instance().PostTask([&] { launchedInSplash = launched; });
  OnProductStartClick(Installed(3), *main, launched);
  EXPECT_TRUE(launchedInSplash);
  EXPECT_FALSE(main->IsVisible());
  EXPECT_TRUE(HasProgramStarted(launcher, ProductPath()));
  EXPECT_EQ(telemetry_.Ga4Lines(), (std::vector<std::string>{"Download/7.ProgramLaunch/", "Download/9.StartWindow/3"}));
  for (const auto& e : telemetry_.Events()) EXPECT_FALSE(e.wait) << e.action;
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_TRUE(main->IsClosed());
}

TEST_F(SplashAndStartTest, SplashWithAFailingStartStillClosesTheWindow) {
  RecordingLauncher launcher(5);
  auto main = Open(MAIN_XML);
  bool launched = false;
  OnProductStartClick(Installed(3), *main, launched);
  EXPECT_TRUE(telemetry_.HasGa4("Other", "FlowError", "DL019"));
  EXPECT_EQ(boxes_, std::vector<std::string>{"|Please use the desktop shortcut."});
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_TRUE(main->IsClosed());
}

// No file is called "Gone", so the path search comes back empty. The click is then handled like a
// failed start: an error event, the hint, and the window still closes.
TEST_F(SplashAndStartTest, AMissingProductReportsAndShowsTheShortcutHint) {
  RecordingLauncher launcher;
  auto main = Open(MAIN_XML);
  ProductStartInputs in = Installed(0);
  in.processName = "Gone";
  bool launched = false;
  OnProductStartClick(in, *main, launched);
  EXPECT_TRUE(telemetry_.HasGa4("Other", "FlowError", "DL019"));
  EXPECT_EQ(boxes_, std::vector<std::string>{"|Please use the desktop shortcut."});
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_TRUE(main->IsClosed());
}

// The settings folder is empty, so no framework counts as installed, and the .db file beside the
// program asks for 4.8. That turns the three configured splash seconds into 0: the window stays
// visible, the event's label is 0, and the product is started all the same.
TEST_F(SplashAndStartTest, AProductThatChecksItsNetFrameworkFirstGetsNoSplash) {
  RecordingLauncher launcher;
  auto main = Open(MAIN_XML);
  ProductStartInputs in = Installed(3);
  dir_.Write("install/Notes Suite/NetFrameCheck.db", "[Settings]\nNetFrameworkVersion=4.8\n");
  bool launched = false;
  OnProductStartClick(in, *main, launched);
  EXPECT_TRUE(main->IsVisible());
  EXPECT_EQ(telemetry_.Ga4Lines(), (std::vector<std::string>{"Download/7.ProgramLaunch/", "Download/9.StartWindow/0"}));
  EXPECT_TRUE(HasProgramStarted(launcher, ProductPath()));
}

// The .apk ending means there is nothing to run here. One gdbus command carries the downloaded
// file in its last argument but one, the launched flag stays false, and no telemetry is sent.
TEST_F(SplashAndStartTest, AnotherDownloadIsShownInTheFileManagerAndTheWindowStays) {
  RecordingLauncher launcher;
  auto main = Open(MAIN_XML);
  ProductStartInputs in = Installed(3);
  in.extraDownloadUrl = "http://127.0.0.1:1/files/Notes.apk";
  bool launched = false;
  EXPECT_EQ(OnProductStartClick(in, *main, launched), StartClickResult::FILE_SHOWN);
  EXPECT_FALSE(launched);
  const auto started = launcher.Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0][0], "gdbus");
  EXPECT_NE(started[0][started[0].size() - 2].find("Notes_setup_1.2.exe"), std::string::npos);
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_FALSE(main->IsClosed());
  EXPECT_TRUE(telemetry_.Events().empty());
}

// The desktop's box is a zenity of its own: the texts reach it as single arguments, not
// markup, and the window waits until it is closed.
TEST(DesktopMessageBoxTest, ZenityGetsTheTextsAsDataAndIsWaitedFor) {
  testing_support::TempDir dir;
  const fs::path args = dir / "args";
  dir.Write("bin/zenity", "#!/bin/sh\nsleep 0.2\nfor a; do printf '%s\\n' \"$a\" >> '" + args.string() + "'; done\n");
  fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer that getenv returned. PATH is
  // put back at the end, for this process runs other tests too.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir / "bin").c_str(), 1);
  EXPECT_EQ(ShowDesktopMessageBox("", "Use the <b>shortcut</b> & \"Notes\"; $(id)"), 1);
  EXPECT_EQ(testing_support::ReadWholeFile(args),
            "--info\n--no-markup\n--title\n\n--text\nUse the <b>shortcut</b> & \"Notes\"; $(id)\n");

  // No zenity at all: a log line, and the program goes on.
  testing_support::LogCapture log;
  setenv("PATH", (dir / "nothing").c_str(), 1);
  EXPECT_EQ(ShowDesktopMessageBox("", "text"), 1);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(log.Contains("Plain message box not shown"));
}

}  // namespace
