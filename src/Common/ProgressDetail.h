#pragma once
// The running page's second line: which step the install is at and, while it
// downloads, how much is done, how fast and how long is left. The texts come from the
// "running_page" section of the language file, with $done, $total, $speed and $left
// (the download) or $percent (the check of the installer) where the figures go (plain
// placeholders: a language file never reaches printf).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/NumberText.h"  // FormatByteSize

// PREPARING: the running page before the download has its size (the update service
// and the first answers); FINISHING: the installer has ended, the bar runs to its end.
enum class InstallPhase { NONE, PREPARING, DOWNLOADING, VERIFYING, INSTALLING, FINISHING };

// "0:42", "12:05", "1:02:03".
std::string FormatTimeLeft(int64_t seconds);
// Each placeholder replaced by its figure; the rest of the text as it is.
std::string FillDownloadFigures(std::string_view text, const std::string& done, const std::string& total,
                                const std::string& speed, const std::string& left);
// The share of the check done, "37.4" (tenths, so that a long check of a large file on a
// slow disk still moves every second), with the language's decimal separator; $percent
// in the text replaced by it, and "%%" by a percent sign.
std::string FillVerifyFigures(std::string_view text, int64_t done, int64_t total, char decimalSeparator);

// The download's speed and time left as the running page shows them. The speed is an
// exponential moving average of the speed between two samples, over a few seconds; the
// time left counts down with the clock and is drawn gently towards what the remaining
// bytes at that speed give. A slow or uneven line, whose bytes come in bursts, thus
// shows figures that move steadily instead of jumping from sample to sample.
class DownloadRate {
 public:
  // How long the speed takes to follow most of a change of pace (its time constant).
  static constexpr int64_t SPEED_SMOOTHING_MS = 4000;
  // The same for the time left.
  static constexpr int64_t LEFT_SMOOTHING_MS = 4000;
  // The first speed is the average over at least this long, counted from the last
  // sample before bytes began to flow.
  static constexpr int64_t FIRST_MEASURE_MS = 1000;
  // No time left beyond this is shown (a stalled line): 99:59:59.
  static constexpr double LONGEST_LEFT_S = 359999;

  // A sample: the tick, the bytes so far and the file's size (0: not known).
  void Add(int64_t tickMs, int64_t bytes, int64_t total = 0);
  // Forgets everything (a new install run).
  void Clear() { *this = DownloadRate(); }
  // Bytes a second; none until bytes flowed for FIRST_MEASURE_MS.
  std::optional<double> BytesPerSecond() const { return rate_; }
  // Whole seconds left; none without a speed and a size.
  std::optional<int64_t> SecondsLeft() const;

 private:
  bool started_ = false;
  int64_t startTick_ = 0, startBytes_ = 0;
  int64_t lastTick_ = 0, lastBytes_ = 0;
  std::optional<double> rate_;
  std::optional<double> left_;
};
