#include "platform/Strings.h"

#include <cctype>

namespace platform {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string HexEncode(const unsigned char* data, size_t size, HexCase letters) {
  const char* digits = letters == HexCase::UPPER ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

bool IsCdnUrl(std::string_view url) {
  return url.find("cdn.") != std::string_view::npos || url.find("dl.") != std::string_view::npos;
}

}  // namespace platform
