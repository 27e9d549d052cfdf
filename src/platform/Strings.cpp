/*
 * Decodes, trims, encodes and cleans text byte by byte. The functions share no state and do not
 * call each other. Those that return a string build a new one, while Trim returns a view into the
 * caller's text, which must outlive it.
 */
#include "platform/Strings.h"

#include <algorithm>
#include <cctype>

namespace platform {

std::string PercentDecoded(std::string_view text) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Decoding is a single pass: a decoded byte is not looked at again, so "%2541" gives "%41",
    // not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      out += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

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

std::string SafePathComponent(std::string_view text, size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes));
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || c == '"' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  if (out.size() > maxBytes) {
    // out[cut] is the first byte to be dropped; if it continues a character, that whole character
    // has to go. With maxBytes 4, "abc" plus the bytes C3 A9 backs off from 4 to 3 and leaves
    // "abc".
    size_t cut = maxBytes;
    // Back off to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Tested after the cut, which can itself leave only dots: "..a" with maxBytes 2 becomes ".." and
  // then "_".
  if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out = "_";
  return out;
}

std::string ValidUtf8(std::string_view text, bool* replaced) {
  static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  bool any = false;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b < 0x80) length = 1;
    else if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;        // no overlong forms
      else if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      else if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    // A stray continuation byte, C0, C1 or anything from F5 up has left length at 0 and fails
    // here.
    bool ok = length > 0 && i + length <= text.size();
    for (size_t k = 1; ok && k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    }
    if (ok) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is skipped, so a good character behind a cut sequence survives: E2 82 41
      // gives two U+FFFD and then "A".
      out += REPLACEMENT;
      any = true;
      ++i;
    }
  }
  if (replaced != nullptr) *replaced = any;
  return out;
}

}  // namespace platform
