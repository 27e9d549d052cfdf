#pragma once
// Request-head reading shared by the loopback file servers of the tests and the demo:
// one header's value, and the single byte range of a Range header.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

// The value of the header named name (any case) in a request head ("" when absent),
// without the spaces after the colon and the line's closing CR.
inline std::string RequestHeader(const std::string& head, const std::string& name) {
  size_t at = head.find('\n');
  while (at != std::string::npos && at + 1 < head.size()) {
    const size_t from = at + 1;
    at = head.find('\n', from);
    std::string line = head.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;  // the end of the head
    const size_t colon = line.find(':');
    if (colon != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < colon && same; ++i)
      same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return line.substr(std::min(line.find_first_not_of(' ', colon + 1), line.size()));
  }
  return "";
}

struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;         // inclusive, never past the body's last byte
  bool satisfiable = true;  // false: first lies past the end (answer 416)
};

// The range of a "bytes=first-" or "bytes=first-last" value against a body of size
// bytes. nullopt for anything else (suffix or multiple ranges, last before first,
// numbers too long): such a request gets the whole body with 200.
inline std::optional<ByteRange> ParseByteRange(const std::string& value, int64_t size) {
  const std::string prefix = "bytes=";
  if (value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  size_t at = prefix.size();
  auto number = [&](int64_t& out) {
    const size_t from = at;
    out = 0;
    while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])) && at - from < 18)
      out = out * 10 + (value[at++] - '0');
    return at > from && (at == value.size() || !std::isdigit(static_cast<unsigned char>(value[at])));
  };
  ByteRange range;
  if (!number(range.first) || at >= value.size() || value[at++] != '-') return std::nullopt;
  range.last = size - 1;
  if (at < value.size()) {
    int64_t last = 0;
    if (!number(last) || at != value.size() || last < range.first) return std::nullopt;
    range.last = std::min(last, size - 1);
  }
  range.satisfiable = range.first < size;
  return range;
}

}  // namespace testing_support
