#include "config/NumberText.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>

namespace {

// Width and precision beyond any label's needs are cut to this.
constexpr int kMaxDigits = 20;

// Parses a run of digits at `at`, advancing it; the value is capped.
int ReadNumber(std::string_view text, size_t& at) {
  int value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = std::min(value * 10 + (text[at] - '0'), 1000);
    ++at;
  }
  return value;
}

}  // namespace

char DecimalSeparatorOf(int languageIndex) {
  switch (languageIndex) {
    case 3:   // Spanish
    case 4:   // German
    case 5:   // French
    case 6:   // Russian
    case 7:   // Portuguese
    case 9:   // Italian
    case 12:  // Dutch
    case 13:  // Indonesian
    case 14:  // Turkish
    case 18:  // Swedish
    case 19:  // Czech
      return ',';
    default: return '.';
  }
}

std::string FormatNumberTemplate(std::string_view pattern, double value, char decimalSeparator) {
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // %[flags][width][.precision]f
    size_t at = i + 1;
    std::string flags;
    while (at < pattern.size() && std::string_view("-+ #0").find(pattern[at]) != std::string_view::npos)
      flags += pattern[at++];
    int width = ReadNumber(pattern, at);
    int precision = -1;
    if (at < pattern.size() && pattern[at] == '.') {
      ++at;
      precision = ReadNumber(pattern, at);
    }
    if (at >= pattern.size() || pattern[at] != 'f') {
      out += c;  // not a conversion we fill: the '%' stays as written
      ++i;
      continue;
    }
    std::string conversion = "%" + flags;
    if (width > 0) conversion += std::to_string(std::min(width, kMaxDigits));
    if (precision >= 0) conversion += "." + std::to_string(std::min(precision, kMaxDigits));
    conversion += 'f';
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
    std::string number(buffer, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1) : 0);
    // snprintf writes the process locale's point; the language decides what is shown.
    const char* point = std::localeconv()->decimal_point;
    std::replace(number.begin(), number.end(), point && *point ? *point : '.', decimalSeparator);
    out += number;
    i = at + 1;
  }
  return out;
}

std::string FormatByteSize(int64_t bytes, char decimalSeparator) {
  if (bytes < 0) bytes = 0;
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1000.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // Three significant figures at most: "850 KB", "12.3 MB", "1.25 GB".
  const int decimals = unit == 0 || value >= 100 ? 0 : value >= 10 ? 1 : 2;
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, units[unit]);
  std::string out = text;
  for (char& c : out)
    if (c == '.') c = decimalSeparator;
  return out;
}
