// The running page's second line: the step the install is at and, while it downloads,
// the size done of the total, the speed and the time left, in the window's language;
// the progress text above it stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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

// The speed and the time left on the injected clock, sampled as the running page
// samples them (every 250 ms).
struct LineCase {
  // Bytes received by the given millisecond.
  std::function<int64_t(int64_t ms)> bytes;
  int64_t total;
  int64_t lastMs;
};

struct Sample {
  int64_t ms;
  std::optional<double> rate;
  std::optional<int64_t> left;
};

std::vector<Sample> Sampled(const LineCase& line) {
  DownloadRate rate;
  std::vector<Sample> samples;
  for (int64_t ms = 0; ms <= line.lastMs; ms += 250) {
    rate.Add(1'000'000 + ms, line.bytes(ms), line.total);
    samples.push_back({ms, rate.BytesPerSecond(), rate.SecondsLeft()});
  }
  return samples;
}

TEST(ProgressDetailFormatTest, SpeedAndTimeLeftAreSmoothed) {
  constexpr int64_t KB = 1024;
  const LineCase steady{[](int64_t ms) { return ms * 256 * KB / 1000; }, 64 * MB, 20000};
  // A slow line whose bytes come in bursts: 16 KB once a second, nothing in between.
  const LineCase bursts{[](int64_t ms) { return ms / 1000 * 16 * KB; }, 2 * MB, 40000};
  // Nothing for 5 s (the first answers), then 100 KB/s.
  const LineCase lateStart{[](int64_t ms) { return std::max<int64_t>(0, ms - 5000) * 100 * KB / 1000; }, 10 * MB,
                           10000};
  // 200 KB/s for 10 s, then 50 KB/s.
  const LineCase slower{
      [](int64_t ms) { return ms <= 10000 ? ms * 200 * KB / 1000 : 2000 * KB + (ms - 10000) * 50 * KB / 1000; }, 8 * MB,
      40000};
  // 100 KB/s for 5 s, then nothing.
  const LineCase stall{[](int64_t ms) { return std::min<int64_t>(ms, 5000) * 100 * KB / 1000; }, 10 * MB, 30000};

  {
    // A steady line: the figures are exact from the first second on, and the time
    // left counts down with the clock.
    const auto samples = Sampled(steady);
    EXPECT_FALSE(samples[3].rate) << "less than a second of bytes";
    for (size_t i = 4; i < samples.size(); ++i) {
      ASSERT_TRUE(samples[i].rate && samples[i].left) << samples[i].ms;
      EXPECT_NEAR(256.0 * KB, *samples[i].rate, 1.0) << samples[i].ms;
      EXPECT_NEAR((64.0 * MB - static_cast<double>(steady.bytes(samples[i].ms))) / (256.0 * KB),
                  static_cast<double>(*samples[i].left), 0.6)
          << samples[i].ms;
    }
  }
  {
    // Bursts: the speed stays near the line's pace and the time left goes down second
    // by second, never back up and never by leaps.
    const auto samples = Sampled(bursts);
    std::optional<int64_t> before;
    for (const Sample& s : samples) {
      if (s.ms < 3000 || s.ms % 1000 != 500) continue;
      ASSERT_TRUE(s.rate && s.left) << s.ms;
      EXPECT_NEAR(16.0 * KB, *s.rate, 4.0 * KB) << s.ms;
      if (before) {
        EXPECT_LE(*s.left, *before) << s.ms;
        EXPECT_GE(*s.left, *before - 2) << s.ms;
      }
      before = s.left;
    }
  }
  {
    // The time before the first bytes is no part of the first speed.
    const auto samples = Sampled(lateStart);
    EXPECT_FALSE(samples[23].rate) << "bytes for less than a second";
    ASSERT_TRUE(samples[24].rate);
    EXPECT_NEAR(100.0 * KB, *samples[24].rate, 1.0);
  }
  {
    // A change of pace is followed over a few seconds, not at one sample.
    const auto samples = Sampled(slower);
    const Sample& change = samples[40];  // at 10 s
    const Sample& next = samples[44];    // a second later
    const Sample& late = samples.back();
    ASSERT_TRUE(change.rate && change.left && next.left && late.rate && late.left);
    const double trueLeftLate = (8.0 * MB - static_cast<double>(slower.bytes(late.ms))) / (50.0 * KB);
    EXPECT_GT(*next.rate, 150.0 * KB) << "the speed did not leap to the new pace";
    EXPECT_LT(*next.left - *change.left, (trueLeftLate + 30 - static_cast<double>(*change.left)) / 3)
        << "the time left did not leap";
    EXPECT_NEAR(50.0 * KB, *late.rate, 5.0 * KB);
    EXPECT_NEAR(trueLeftLate, static_cast<double>(*late.left), trueLeftLate * 0.1);
  }
  {
    // A stall: the figures stay, the speed falls gradually and the time left grows.
    const auto samples = Sampled(stall);
    const Sample& stop = samples[20];  // at 5 s
    const Sample& soon = samples[24];
    const Sample& late = samples.back();
    ASSERT_TRUE(stop.rate && soon.rate && late.rate && late.left);
    EXPECT_GT(*soon.rate, *stop.rate / 2);
    EXPECT_LT(*late.rate, *stop.rate / 10);
    EXPECT_GT(*late.left, *stop.left);
  }
  {
    DownloadRate rate;
    rate.Add(0, 0, 4 * MB);
    rate.Add(1000, MB, 4 * MB);
    ASSERT_TRUE(rate.BytesPerSecond());
    EXPECT_EQ(3, rate.SecondsLeft());
    // A new attempt counts from what is on disk again: the figures stay meanwhile and
    // the speed is measured on from the new count.
    rate.Add(2000, MB / 2, 4 * MB);
    EXPECT_DOUBLE_EQ(1.0 * MB, *rate.BytesPerSecond());
    rate.Add(2250, MB / 2 + MB / 4, 4 * MB);
    EXPECT_DOUBLE_EQ(1.0 * MB, *rate.BytesPerSecond());
    // All there: nothing left.
    rate.Add(3000, 4 * MB, 4 * MB);
    EXPECT_EQ(0, rate.SecondsLeft());
    rate.Clear();
    EXPECT_FALSE(rate.BytesPerSecond());
    EXPECT_FALSE(rate.SecondsLeft());
  }
}

// The running page with a download that the test tells as the engine would: the bytes
// received as they come, the bytes on disk in the engine's write batches.
class RunningPageFigures : public WindowFixture {
 protected:
  static constexpr int64_t BATCH = 512 * 1024;
  void Tell(int64_t arrived, int64_t total) {
    window_->OnBytesArrived(arrived, total);
    window_->OnDownloadProgress(arrived / BATCH * BATCH, total);
  }
  // From `from` bytes at bytesPerSecond for ms, told every 250 ms.
  void FeedSteadyLine(int64_t from, int64_t bytesPerSecond, int64_t total, int64_t ms) {
    for (int64_t at = 250; at <= ms; at += 250) {
      Tell(from + bytesPerSecond * at / 1000, total);
      Advance(250);
    }
  }
};

// A slow line (16 KB/s, its bytes in bursts of 16 KB once a second), sampled once a
// second for 40 s: the figures are there from the first second on, the line never
// falls back to the bare step, the size done grows with every sample and the time left
// goes down gently; the bar follows the bytes on disk only.
TEST_F(RunningPageFigures, SlowLineShowsFiguresThatGrow) {
  constexpr int64_t KB = 1024, total = 2 * MB;
  Open();
  window_->ClickControl("install_btn");
  Pump();
  ui::Control* detail = Control("install_detail");
  Tell(0, total);
  Pump();
  const std::regex figures(R"(Downloading: ([0-9.]+) (KB|MB) of 2\.00 MB, [0-9.]+ KB/s, (\d+):(\d\d) left)");
  int withFigures = 0;
  double doneBefore = -1;
  int leftBefore = -1;
  for (int second = 1; second <= 40; ++second) {
    Tell(second * 16 * KB, total);
    Advance(1000);
    const std::string text = detail->Text();
    std::smatch m;
    if (!std::regex_match(text, m, figures)) {
      EXPECT_EQ(0, withFigures) << "second " << second << ": figures gave way to " << text;
      continue;
    }
    ++withFigures;
    const double done = std::stod(m[1]) * (m[2] == "MB" ? 1024 : 1);
    const int left = std::stoi(m[3]) * 60 + std::stoi(m[4]);
    EXPECT_GT(done, doneBefore) << "second " << second << ": " << text;
    if (leftBefore >= 0) {
      EXPECT_LE(left, leftBefore) << "second " << second << ": " << text;
      EXPECT_GE(left, leftBefore - 3) << "second " << second << ": " << text;
    }
    doneBefore = done;
    leftBefore = left;
  }
  EXPECT_GE(withFigures, 38);
  EXPECT_DOUBLE_EQ(640, doneBefore);
  // 512 KB of 2 MB on disk: 21 of the download's 85.
  EXPECT_EQ(21, window_->InstallProgress());
}

TEST_F(RunningPageFigures, RunningPageSaysWhatHappens) {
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
  FeedSteadyLine(0, 3 * MB / 2, 10 * MB, 2000);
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
  window_->OnAttemptFailed(2, 12);
  Pump();
  EXPECT_EQ("Cannot reach the server, trying again (attempt 2 of 12)", detail->Text());
  Advance(2000);
  EXPECT_EQ("Cannot reach the server, trying again (attempt 2 of 12)", detail->Text());
  window_->OnAttemptFailed(3, 12);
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

TEST_F(RunningPageFigures, RunningPageDetailInTheChosenLanguage) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  Open();
  window_->ClickControl("install_btn");
  Pump();
  ui::Control* detail = Control("install_detail");
  EXPECT_EQ(language::GetLanguageText("running_page", "phase_preparing", 4), detail->Text());
  EXPECT_EQ("Wird vorbereitet...", detail->Text());
  window_->OnDownloadProgress(0, 10 * MB);
  Pump();
  FeedSteadyLine(0, 256 * 1024, 10 * MB, 6000);
  EXPECT_EQ("Download: 1,50 MB von 10,0 MB, 256 KB/s, noch 0:34", detail->Text());
}

}  // namespace
}  // namespace window_test
