#include "ui/Scale.h"

#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <string>

#include "platform/Logging.h"

namespace ui {
namespace {

// A decimal number as the settings write it ("1.5", "2", "96", "1e9"), read the same in
// every locale. Through the C library's strtod in the C locale rather than
// std::from_chars, whose floating-point parser is the largest piece of the C++ runtime
// the program would carry for these few numbers; what strtod takes beyond a decimal
// (a sign '+', hexadecimal, "inf", "nan") is refused as from_chars refuses it.
std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.size() > 64) return std::nullopt;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != 'e' && c != 'E')
      return std::nullopt;
  static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  if (!c_numbers) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, c_numbers);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

double RoundScale(double raw) {
  static const double kSteps[] = {1.0, 1.25, 1.5, 2.0};
  if (!(raw > 1.0)) return 1.0;  // also NaN
  // Steps rise and the comparison includes equality, so a tie takes the later one: 1.75 is 0.25
  // from both 1.5 and 2, and gives 2.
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
  // 144 dpi gives 1.5.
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
      // The first line with the key decides, even when its value is unusable.
      auto value = ParseNumber(line.substr(kKey.size()));
      return value && *value > 0 ? *value : 0;
    }
    at = end + 1;
  }
  return 0;
}

}  // namespace ui
