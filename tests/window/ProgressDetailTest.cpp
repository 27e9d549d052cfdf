// The running page's second line: the step the install is at and, while it downloads,
// the size done of the total, the speed and the time left, in the window's language;
// the progress text above it stays as it was.
#include <gtest/gtest.h>

#include "Common/ProgressDetail.h"
#include "WindowFixture.h"
#include "config/Language.h"

namespace window_test {
namespace {

constexpr int64_t MB = 1024 * 1024;

TEST(ProgressDetailFormatTest, SizesTimesAndFigures) {
  const struct {
    int64_t bytes;
    char separator;
    const char* shown;
  } sizes[] = {
      {0, '.', "0 KB"},
      {1000, '.', "1 KB"},
      {850 * 1024, '.', "850 KB"},
      {1000 * 1024, '.', "0.98 MB"},
      {3 * MB, '.', "3.00 MB"},
      {12 * MB + MB / 3, ',', "12,3 MB"},
      {300 * MB, '.', "300 MB"},
      {1280 * MB, '.', "1.25 GB"},
      {-5, '.', "0 KB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(c.shown, FormatByteSize(c.bytes, c.separator)) << c.bytes;
  const std::pair<int64_t, const char*> times[] = {
      {0, "0:00"}, {42, "0:42"}, {725, "12:05"}, {3723, "1:02:03"}, {-3, "0:00"}};
  for (const auto& [seconds, shown] : times) EXPECT_EQ(shown, FormatTimeLeft(seconds)) << seconds;
  // Placeholders in any order, each replaced; a "$" that names none stays, and so do
  // printf conversions (the text never reaches printf).
  EXPECT_EQ("1 / 2, 3/s, 4 left $5 %s",
            FillDownloadFigures("$done / $total, $speed/s, $left left $5 %s", "1", "2", "3", "4"));
  EXPECT_EQ("4 remain: 1 of 2", FillDownloadFigures("$left remain: $done of $total", "1", "2", "3", "4"));
}

TEST(ProgressDetailFormatTest, VerifyShareInTenths) {
  struct Case {
    int64_t done, total;
    char separator;
    const char* shown;
  } cases[] = {
      {0, 1000, '.', "Check 0.0%"},         {1, 1000, '.', "Check 0.1%"},
      {999, 1000, '.', "Check 99.9%"},      {1000, 1000, '.', "Check 100.0%"},
      {3 * MB, 8 * MB, ',', "Check 37,5%"}, {int64_t{5} << 40, int64_t{6} << 40, '.', "Check 83.3%"},
      {2000, 1000, '.', "Check 100.0%"},    {-5, 1000, '.', "Check 0.0%"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, FillVerifyFigures("Check $percent%%", c.done, c.total, c.separator));
  EXPECT_EQ("%42.0 $done", FillVerifyFigures("%%$percent $done", 42, 100, '.')) << "only its own placeholder";
}

// A screen reader hears the attempt with the wait before it, in whole seconds rounded up.
TEST(ProgressDetailFormatTest, RetryAnnouncedWithItsWait) {
  const std::string line = "Cannot reach the server, trying again (attempt 2 of 12)";
  const struct {
    int64_t pauseMs;
    const char* wait;
    const char* heard;
  } cases[] = {
      {1000, "Next in $seconds", "Cannot reach the server, trying again (attempt 2 of 12). Next in 1"},
      {200, "Next in $seconds", "Cannot reach the server, trying again (attempt 2 of 12). Next in 1"},
      {1001, "$seconds s to go", "Cannot reach the server, trying again (attempt 2 of 12). 2 s to go"},
      {60000, "Next in $seconds", "Cannot reach the server, trying again (attempt 2 of 12). Next in 60"},
      {0, "Next in $seconds", "Cannot reach the server, trying again (attempt 2 of 12)"},
      {-300, "Next in $seconds", "Cannot reach the server, trying again (attempt 2 of 12)"},
      {4000, "", "Cannot reach the server, trying again (attempt 2 of 12)"},
      {4000, "Next soon %s $second", "Cannot reach the server, trying again (attempt 2 of 12)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.heard, RetryAnnouncement(line, c.wait, c.pauseMs)) << c.pauseMs << c.wait;
}

TEST(ProgressDetailFormatTest, RateOverTheLastSeconds) {
  DownloadRate rate;
  EXPECT_FALSE(rate.BytesPerSecond());
  rate.Add(0, 0);
  rate.Add(500, MB);
  EXPECT_FALSE(rate.BytesPerSecond()) << "less than a second measured";
  rate.Add(1000, 2 * MB);
  EXPECT_DOUBLE_EQ(2.0 * MB, *rate.BytesPerSecond());
  // Old samples leave the window: a stall shows as a falling speed.
  for (int64_t t = 2000; t <= 8000; t += 1000) rate.Add(t, 2 * MB);
  EXPECT_DOUBLE_EQ(0.0, *rate.BytesPerSecond());
  // A download that begins again (fewer bytes than before) starts a new measure.
  rate.Add(9000, MB / 2);
  EXPECT_FALSE(rate.BytesPerSecond());
}

TEST_F(WindowFixture, RunningPageSaysWhatHappens) {
  Open();
  window_->ClickControl("install_btn");
  Pump();
  ui::Control* detail = Control("install_detail");
  ASSERT_NE(nullptr, detail);
  // The update service and the first answers: nothing downloads yet.
  EXPECT_EQ("Preparing...", detail->Text());
  Advance(3000);
  EXPECT_EQ("Preparing...", detail->Text());
  window_->OnDownloadProgress(0, 10 * MB);
  Pump();
  EXPECT_EQ("Downloading...", detail->Text());
  window_->OnDownloadProgress(1 * MB, 10 * MB);
  Advance(1000);
  window_->OnDownloadProgress(3 * MB, 10 * MB);
  Advance(1000);
  Pump();
  EXPECT_EQ("Downloading: 3.00 MB of 10.0 MB, 1.50 MB/s, 0:05 left", detail->Text());
  const std::string progressText = Control("install_label")->Text();
  EXPECT_NE(std::string::npos, progressText.find("Installing, please wait...")) << progressText;

  window_->PostPipelineMessage(install::WM_VERIFY_START, 0);
  Pump();
  EXPECT_EQ("Checking the installer...", detail->Text());
  // A long rest to hash after the last byte: its own figure, several times a second.
  window_->OnVerifyProgress(0, 400 * MB);
  Advance(250);
  EXPECT_EQ("Checking the installer... 0.0%", detail->Text());
  window_->OnVerifyProgress(150 * MB, 400 * MB);
  Advance(250);
  EXPECT_EQ("Checking the installer... 37.5%", detail->Text());
  window_->PostPipelineMessage(install::WM_INSTALLER_STARTED, 0);
  Pump();
  EXPECT_EQ("Installing...", detail->Text());
  EXPECT_NE(std::string::npos, Control("install_label")->Text().find("Installing, please wait..."));
  // The installer has ended; the bar's timers still run it to its end.
  window_->OnInstallerEnded();
  Pump();
  EXPECT_EQ("Finishing...", detail->Text());
  Advance(5000);
  EXPECT_EQ("Finishing...", detail->Text());
  window_->PostPipelineMessage(install::WM_INSTALL_DONE, 0);
  Pump();
  EXPECT_EQ("", detail->Text());
}

// A failed attempt is told on the running page from the first one on, until bytes
// come again.
TEST_F(WindowFixture, RunningPageSaysWhichAttemptFollows) {
  Open();
  window_->ClickControl("install_btn");
  Pump();
  ui::Control* detail = Control("install_detail");
  window_->OnAttemptFailed(2, 12, 1000);
  Pump();
  EXPECT_EQ("Cannot reach the server, trying again (attempt 2 of 12)", detail->Text());
  Advance(2000);
  EXPECT_EQ("Cannot reach the server, trying again (attempt 2 of 12)", detail->Text());
  window_->OnAttemptFailed(3, 12, 2000);
  Pump();
  EXPECT_EQ("Cannot reach the server, trying again (attempt 3 of 12)", detail->Text());
  // The size is known again but nothing came yet: still the attempt.
  window_->OnDownloadProgress(0, 10 * MB);
  Advance(1000);
  EXPECT_EQ("Cannot reach the server, trying again (attempt 3 of 12)", detail->Text());
  window_->OnDownloadProgress(1 * MB, 10 * MB);
  Advance(1000);
  EXPECT_EQ(0u, detail->Text().find("Downloading")) << detail->Text();
}

TEST_F(WindowFixture, RunningPageDetailInTheChosenLanguage) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  Open();
  window_->ClickControl("install_btn");
  Pump();
  ui::Control* detail = Control("install_detail");
  EXPECT_EQ(language::GetLanguageText("running_page", "phase_preparing", 4), detail->Text());
  EXPECT_EQ("Wird vorbereitet...", detail->Text());
  window_->OnDownloadProgress(1 * MB, 10 * MB);
  Advance(1000);
  window_->OnDownloadProgress(MB + MB / 2, 10 * MB);
  Advance(1000);
  EXPECT_EQ("Download: 1,50 MB von 10,0 MB, 256 KB/s, noch 0:34", detail->Text());
}

}  // namespace
}  // namespace window_test
