/*
 * Turns the byte counts of a download into a smoothed speed and time left, and puts such figures
 * into language texts. DownloadRate::Add takes the samples in time order: it needs a baseline and
 * a first measuring span before there is a speed, and a known total before there is a time left.
 * The formatting functions keep no state.
 */
#include "Common/ProgressDetail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

std::string FormatTimeLeft(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  // 3725 seconds give 1, 2 and 5, shown as "1:02:05"; 65 seconds show as "1:05", without hours.
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(s));
  else std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
  return text;
}

namespace {

// Goes through the text once and never rescans what it inserted, so a "$" inside a value stays as
// it is. The first matching name wins: a name that begins another must be listed after it. An
// unknown "$" is copied unchanged.
std::string FillPlaceholders(std::string_view text,
                             std::initializer_list<std::pair<std::string_view, const std::string*>> fields) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '$') {
      for (const auto& [name, value] : fields) {
        if (text.substr(i, name.size()) == name) {
          out += *value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace

std::string FillDownloadFigures(std::string_view text, const std::string& done, const std::string& total,
                                const std::string& speed, const std::string& left) {
  return FillPlaceholders(text, {{"$done", &done}, {"$total", &total}, {"$speed", &speed}, {"$left", &left}});
}

std::string FillVerifyFigures(std::string_view text, int64_t done, int64_t total, char decimalSeparator) {
  // Counts in tenths of a percent and rounds down: 9999 of 10000 gives 999, shown as 99.9, so
  // 100.0 appears only when all is done. An unknown total gives 0.0.
  const int64_t tenths = total > 0 ? std::clamp<int64_t>(done, 0, total) * 1000 / total : 0;
  const std::string percent = std::to_string(tenths / 10) + decimalSeparator + std::to_string(tenths % 10);
  // Written as printf takes a percent sign ("%%"), like the language files' other texts.
  std::string out = FillPlaceholders(text, {{"$percent", &percent}});
  // Searching on from the next character keeps the remaining sign from being paired again: four
  // signs become two.
  for (size_t at = out.find("%%"); at != std::string::npos; at = out.find("%%", at + 1)) out.erase(at, 1);
  return out;
}

void DownloadRate::Add(int64_t tickMs, int64_t bytes, int64_t total) {
  if (!started_ || bytes < lastBytes_) {
    // The first sample, or a download that starts again (a new attempt counting from
    // what is on disk): a new baseline; the figures so far stay until new ones come.
    started_ = true;
    startTick_ = lastTick_ = tickMs;
    startBytes_ = lastBytes_ = bytes;
    return;
  }
  // Several samples within one tick count as one, taken with the next tick.
  if (tickMs <= lastTick_) return;
  // Greater than zero after the check above, so it can be divided by.
  const double dt = static_cast<double>(tickMs - lastTick_);
  if (!rate_) {
    // Moving the start along keeps the wait before the first byte out of the first average.
    if (bytes == startBytes_) startTick_ = tickMs;  // nothing flows yet
    lastTick_ = tickMs;
    lastBytes_ = bytes;
    if (bytes == startBytes_ || tickMs - startTick_ < FIRST_MEASURE_MS) return;
    // The first speed is a plain average since the baseline: 3000 bytes in 1500 ms give 2000 per
    // second.
    rate_ = static_cast<double>(bytes - startBytes_) * 1000.0 / static_cast<double>(tickMs - startTick_);
  } else {
    // The speed since the last sample. Its weight grows with the time it covers, so irregular
    // samples do not distort the smoothing.
    const double now = static_cast<double>(bytes - lastBytes_) * 1000.0 / dt;
    *rate_ += (1.0 - std::exp(-dt / SPEED_SMOOTHING_MS)) * (now - *rate_);
    lastTick_ = tickMs;
    lastBytes_ = bytes;
  }
  if (total <= 0) return;
  const double remaining = static_cast<double>(std::max<int64_t>(0, total - bytes));
  // A speed of zero gives the longest time instead of a division by zero.
  const double target = remaining == 0 ? 0 : *rate_ > 0 ? std::min(remaining / *rate_, LONGEST_LEFT_S) : LONGEST_LEFT_S;
  // The first estimate and the end of the download are taken over at once, without smoothing.
  if (!left_ || remaining == 0) {
    left_ = target;
    return;
  }
  // The old estimate first runs down with the clock, then moves part of the way to the new one.
  // From 100 s, one second later, it is 99; with a target of 109 and a weight of 0.1 it becomes
  // 100.
  const double counted = std::max(0.0, *left_ - dt / 1000.0);
  left_ = counted + (1.0 - std::exp(-dt / LEFT_SMOOTHING_MS)) * (target - counted);
}

std::optional<int64_t> DownloadRate::SecondsLeft() const {
  if (!left_) return std::nullopt;
  // Adding a half rounds to the nearest second, as the value is never negative.
  return static_cast<int64_t>(*left_ + 0.5);
}
