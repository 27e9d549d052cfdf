#pragma once
// The running page's second line: which step the install is at and, while it
// downloads, how much is done, how fast and how long is left. The texts come from the
// "running_page" section of the language file, with $done, $total, $speed and $left
// (the download) or $percent (the check of the installer) where the figures go (plain
// placeholders: a language file never reaches printf).
#include <cstdint>
#include <deque>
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

// The download speed over the last few seconds, from (tick, bytes so far) samples.
class DownloadRate {
 public:
  static constexpr int64_t WINDOW_MS = 5000;
  void Add(int64_t tickMs, int64_t bytes);
  void Clear() { samples_.clear(); }
  // Bytes a second; none until a second of samples with progress in it.
  std::optional<double> BytesPerSecond() const;

 private:
  std::deque<std::pair<int64_t, int64_t>> samples_;
};
