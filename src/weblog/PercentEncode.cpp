#include "weblog/PercentEncode.h"

#include <cctype>
#include <cstring>

namespace weblog {

std::string PercentEncode(const std::string& text) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 3);
  auto isHex = [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // An escape made by the caller stays as it is: encoding it again would change the value.
    if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out.append(text, i, 3);
      i += 2;
      continue;
    }
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      (c != 0 && std::strchr("!&'()*-.=_~", c) != nullptr);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

}  // namespace weblog
