#include "ui/Scale.h"

#include <charconv>
#include <cmath>

#include "platform/Logging.h"

namespace ui {
namespace {

std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

double RoundScale(double raw) {
  static const double kSteps[] = {1.0, 1.25, 1.5, 2.0};
  if (!(raw > 1.0)) return 1.0;  // also NaN
  double best = kSteps[0];
  for (double step : kSteps)
    if (std::fabs(raw - step) <= std::fabs(raw - best)) best = step;
  return best;
}

double ScaleThatFits(double scale, Size layout, Size area) {
  if (area.cx <= 0 || area.cy <= 0) return scale;
  static const double kSteps[] = {2.0, 1.5, 1.25};
  auto fits = [&](double s) { return std::ceil(layout.cx * s) <= area.cx && std::ceil(layout.cy * s) <= area.cy; };
  if (scale <= 1.0 || fits(scale)) return scale;
  for (double step : kSteps)
    if (step < scale && fits(step)) return step;
  return 1.0;
}

std::optional<double> ParseScale(std::string_view text) {
  auto value = ParseNumber(text);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

double ChooseScale(const char* setupScale, const char* gdkScale, double xftDpi) {
  if (setupScale && *setupScale) {
    if (auto v = ParseScale(setupScale)) return RoundScale(*v);
    LOG(WARNING) << " SETUP_SCALE is not a scale factor: '" << setupScale << "'";
  }
  if (gdkScale && *gdkScale) {
    if (auto v = ParseScale(gdkScale)) return RoundScale(*v);
  }
  if (xftDpi > 0) return RoundScale(xftDpi / 96.0);
  return 1.0;
}

double XftDpiFromResources(std::string_view resources) {
  constexpr std::string_view kKey = "Xft.dpi:";
  size_t at = 0;
  while (at < resources.size()) {
    size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    if (line.substr(0, kKey.size()) == kKey) {
      auto value = ParseNumber(line.substr(kKey.size()));
      return value && *value > 0 ? *value : 0;
    }
    at = end + 1;
  }
  return 0;
}

}  // namespace ui
