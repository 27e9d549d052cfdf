#include "Common/ProgressDetail.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

std::string FormatTimeLeft(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(s));
  else std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
  return text;
}

namespace {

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
  const int64_t tenths = total > 0 ? std::clamp<int64_t>(done, 0, total) * 1000 / total : 0;
  const std::string percent = std::to_string(tenths / 10) + decimalSeparator + std::to_string(tenths % 10);
  // Written as printf takes a percent sign ("%%"), like the language files' other texts.
  std::string out = FillPlaceholders(text, {{"$percent", &percent}});
  for (size_t at = out.find("%%"); at != std::string::npos; at = out.find("%%", at + 1)) out.erase(at, 1);
  return out;
}

void DownloadRate::Add(int64_t tickMs, int64_t bytes) {
  // A download that starts again (a retry) begins a new measure.
  if (!samples_.empty() && bytes < samples_.back().second) samples_.clear();
  samples_.emplace_back(tickMs, bytes);
  while (samples_.size() > 2 && samples_.front().first < tickMs - WINDOW_MS) samples_.pop_front();
}

std::optional<double> DownloadRate::BytesPerSecond() const {
  if (samples_.size() < 2) return std::nullopt;
  const auto& [t0, b0] = samples_.front();
  const auto& [t1, b1] = samples_.back();
  if (t1 - t0 < 1000) return std::nullopt;
  return static_cast<double>(b1 - b0) * 1000.0 / static_cast<double>(t1 - t0);
}
