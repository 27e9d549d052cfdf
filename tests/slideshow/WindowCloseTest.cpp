/*
 * Checks how closing the wizard is explained and reported. The window's tabs, progress and failure
 * text are read into a small view, the view is mapped to a reason and a stage, and closing sends
 * both as telemetry. With downloader config 2 and a known reason the program also starts a copy of
 * itself, passing the reason and log name on the command line. The tests cover each link alone,
 * then the whole chain with a recording launcher.
 */
#include <gtest/gtest.h>

#include "Common/StartupConfig.h"
#include "Common/WindowClose.h"
#include "WizardEndFixture.h"
#include "platform/Paths.h"
#include "ui/Progress.h"
#include "ui/TabLayout.h"

namespace {
using namespace wizard_test;

struct CloseCase {
  CloseView view;
  CloseReason expected;
};

class CloseReasonTest : public testing::TestWithParam<CloseCase> {};

// On main page 1 the progress decides: up to 84 is downloading, 85 to 90 the MD5 check, and 91
// upward installing. On main page 0 with inner page 1 it no longer matters; a visible retry text
// comes first, then the launched flag, which is why the case with both set gives close05. A view
// with -1 or an unknown page gets empty strings rather than a guess.
TEST_P(CloseReasonTest, ReasonAndStageOfTheView) {
  const CloseView& v = GetParam().view;
  EXPECT_EQ(ClassifyClose(v), GetParam().expected)
      << v.mainPage << "/" << v.pageLayoutPage << " at " << v.progress << " retry " << v.failRetryVisible;
}

// mainPage, pageLayoutPage, progress, failRetryVisible, launched
INSTANTIATE_TEST_SUITE_P(Views, CloseReasonTest,
                         testing::Values(CloseCase{{0, 0, 0, false, false}, {"close01", "BeforeDownload"}},
                                         CloseCase{{1, 0, 0, false, false}, {"close02", "Downloading"}},
                                         CloseCase{{1, 1, 84, false, false}, {"close02", "Downloading"}},
                                         CloseCase{{1, 1, 85, false, false}, {"close04", "Md5Check"}},
                                         CloseCase{{1, 1, 90, false, false}, {"close04", "Md5Check"}},
                                         CloseCase{{1, 1, 91, false, false}, {"close03", "Installing"}},
                                         CloseCase{{0, 1, 100, true, false}, {"close05", "Installing"}},
                                         CloseCase{{0, 1, 40, true, true}, {"close05", "Installing"}},
                                         CloseCase{{0, 1, 100, false, true}, {"close07", "Starting"}},
                                         CloseCase{{0, 1, 100, false, false}, {"close06", "Installing"}},
                                         // views outside the table
                                         CloseCase{{1, 0, -1, false, false}, {"", ""}},   // no progress bar
                                         CloseCase{{-1, 0, 10, false, false}, {"", ""}},  // no main tab
                                         CloseCase{{0, -1, 10, false, false}, {"", ""}},  // no inner tab
                                         CloseCase{{2, 0, 10, false, false}, {"", ""}}));

// The inner tab and the retry text sit on the first main page and the progress bar on the second,
// so the reader must find controls on pages that are not shown.
const char* const WIZARD_XML = R"(<Window size="650,360">
  <TabLayout name="main_tablayout">
    <VerticalLayout>
      <Text name="text_fail_retry" visible="false" height="20"/>
      <TabLayout name="page_layout"><Control/><Control/></TabLayout>
    </VerticalLayout>
    <VerticalLayout><Progress name="install_progress" height="6"/></VerticalLayout>
  </TabLayout></Window>)";

class WindowCloseTest : public WizardEndFixture {
 protected:
  void TearDown() override {
    // Returns the config to 0, since tests here set it to 1 or 2.
    telemetry_.SetDownloaderConfig(0);
    WizardEndFixture::TearDown();
  }
};

TEST_F(WindowCloseTest, ReadsTheWizardsPagesProgressAndFailureText) {
  auto w = Open(WIZARD_XML);
  EXPECT_EQ(ClassifyClose(ReadCloseView(*w, false)).reason, "close01");
  w->Find<ui::TabLayout>("main_tablayout")->SelectItem(1);
  w->Find<ui::Progress>("install_progress")->SetValue(85);
  EXPECT_EQ(ClassifyClose(ReadCloseView(*w, false)).reason, "close04");
  // Back on the first main page with the second inner page. The progress is still 85 but plays no
  // part here: the launched flag gives close07, until the visible retry text overrides it with
  // close05.
  w->Find<ui::TabLayout>("main_tablayout")->SelectItem(0);
  w->Find<ui::TabLayout>("page_layout")->SelectItem(1);
  EXPECT_EQ(ClassifyClose(ReadCloseView(*w, true)).reason, "close07");
  w->FindControl("text_fail_retry")->SetVisible(true);
  EXPECT_EQ(ClassifyClose(ReadCloseView(*w, true)).reason, "close05");
}

TEST_F(WindowCloseTest, CloseReportCommandLineIsReadBackByTheCopy) {
  EXPECT_EQ(CloseReportParameters("close01", "/home/u/.cache/q/temp/Notes/Notes_setup_20261215104501123.log"),
            " -close01 Notes_setup_20261215104501123.log");

  RecordingLauncher launcher;
  // The log name contains a blank. It leaves as one argument, but joining on start-up removes that
  // border, so the parser has to take everything after the reason as the name.
  ASSERT_TRUE(StartCloseReport("close02", "/w/Notes setup_1.log"));
  const auto started = launcher.Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{platform::ModulePath().string(), "-close02", "Notes setup_1.log"}));
  // Start-up joins its arguments with blanks and reads the reason and the log name back.
  const CommandLine parsed = ParseCommandLine(started[0][1] + " " + started[0][2]);
  EXPECT_EQ(parsed.mode, RunMode::CloseReport);
  EXPECT_EQ(parsed.catalogue, "close02");
  EXPECT_EQ(parsed.logFileName, "Notes setup_1.log");
}

// An untouched first page gives close01. The GA4 event must come before the funnel event, and both
// are waited for because the program is about to end.
TEST_F(WindowCloseTest, CloseSendsBothEventsWaitedAndStartsTheReportForConfigTwo) {
  RecordingLauncher launcher;
  telemetry_.SetDownloaderConfig(2);
  telemetry_.SetLogFilePath("/w/Notes_setup_1.log");
  const CloseReason why = HandleWindowClose(CloseView{0, 0, 0, false, false});
  EXPECT_EQ(why.reason, "close01");
  const auto started = launcher.Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0][1], "-close01");
  EXPECT_EQ(started[0][2], "Notes_setup_1.log");
  const auto events = telemetry_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "ga4");
  EXPECT_EQ(events[0].category + "/" + events[0].action + "/" + events[0].label, "CrashRate/Close/close01");
  EXPECT_TRUE(events[0].wait);
  EXPECT_EQ(events[1].kind, "funnel");
  EXPECT_EQ(events[1].eventType + "/" + events[1].coreFuncName + "/" + events[1].category + "/" + events[1].action,
            "Keypoint/BeforeDownload/CorePublicModule/Close");
  EXPECT_TRUE(events[1].wait);
  EXPECT_FALSE(events[1].kit);
}

// Config 1 with reason close02 starts no report, and neither does config 2 with an unknown page,
// whose reason is empty. The close event is sent in both cases, the second time with an empty
// label.
TEST_F(WindowCloseTest, NoReportWithoutConfigTwoOrWithoutAReason) {
  RecordingLauncher launcher;
  telemetry_.SetDownloaderConfig(1);
  HandleWindowClose(CloseView{1, 0, 50, false, false});
  telemetry_.SetDownloaderConfig(2);
  HandleWindowClose(CloseView{2, 0, 50, false, false});
  EXPECT_TRUE(launcher.Started().empty());
  EXPECT_TRUE(telemetry_.HasGa4("CrashRate", "Close", "close02"));
  EXPECT_TRUE(telemetry_.HasGa4("CrashRate", "Close", ""));
}

}  // namespace
