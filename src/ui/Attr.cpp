/*
 * Turns the text of layout attributes into numbers, booleans, colours, sizes, rectangles and image
 * descriptions. The readers build on each other: ParseInt reads one number, ParseInts splits a
 * list at its commas, ParseGeometry limits the numbers, and ParseSize and ParseRect check how many
 * came out. ParseImage sits on top and hands each quoted value to the reader that fits its key. A
 * failure at the bottom travels up as nullopt, so a caller gets a whole value or nothing. No state
 * is kept between calls.
 */
#include "ui/Attr.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "platform/Strings.h"

namespace ui {
namespace {

using platform::Trim;

// An empty piece fails in ParseInt, so "", "1,,2" and "1,2," give nullopt, and a returned list
// holds at least one number.
std::optional<std::vector<int>> ParseInts(std::string_view text) {
  std::vector<int> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    auto v = ParseInt(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  // std::from_chars accepts a minus sign but no plus, so a leading '+' has to go first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Leftover text ("12px") and a number too large for int both fail; nothing is cut short or
  // wrapped.
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<bool> ParseBool(std::string_view text) {
  auto t = ToLower(Trim(text));
  if (t == "true" || t == "1" || t == "yes") return true;
  if (t == "false" || t == "0" || t == "no") return false;
  return std::nullopt;
}

std::optional<Color> ParseColor(std::string_view text) {
  text = Trim(text);
  if (text.size() > 1 && text[0] == '#') text.remove_prefix(1);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  else return std::nullopt;
  // Eight hex digits fill the 32 bits of v exactly, so this length check also rules out overflow.
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  // Six digits leave the top byte empty, so it is filled here: #102030 becomes 0xff102030. Eight
  // digits are taken as they stand.
  if (text.size() == 6) v |= 0xff000000u;
  return Color(v);
}

namespace {
// A number past the limit is pulled in (20000 becomes 16384), but one too large for int still
// fails the whole list in ParseInt.
std::optional<std::vector<int>> ParseGeometry(std::string_view text) {
  auto v = ParseInts(text);
  if (v)
    for (int& x : *v) x = std::clamp(x, -MAX_GEOMETRY, MAX_GEOMETRY);
  return v;
}
}  // namespace

// The list is rebuilt without its spaces: with limits 0 and 100, "5, 200" gives "5,100", while "5,
// 20" gives nullopt.
std::optional<std::string> ClampIntegers(std::string_view text, int lo, int hi) {
  auto v = ParseInts(text);
  if (!v) return std::nullopt;
  bool changed = false;
  std::string out;
  for (int x : *v) {
    const int c = std::clamp(x, lo, hi);
    changed = changed || c != x;
    if (!out.empty()) out += ',';
    out += std::to_string(c);
  }
  if (!changed) return std::nullopt;
  return out;
}

std::optional<Size> ParseSize(std::string_view text) {
  auto v = ParseGeometry(text);
  if (!v || v->size() != 2) return std::nullopt;
  return Size{(*v)[0], (*v)[1]};
}

std::optional<Rect> ParseRect(std::string_view text) {
  auto v = ParseGeometry(text);
  if (!v) return std::nullopt;
  if (v->size() == 1) return Rect{(*v)[0], (*v)[0], (*v)[0], (*v)[0]};
  if (v->size() != 4) return std::nullopt;
  return Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::string NormalizeSkinPath(std::string_view path) {
  std::string out(Trim(path));
  // Backslashes are turned first, so that ".\img\a.png" also loses its leading "./" and ends as
  // "img/a.png".
  for (auto& c : out)
    if (c == '\\') c = '/';
  while (out.starts_with("./")) out.erase(0, 2);
  while (out.starts_with("/")) out.erase(0, 1);
  return out;
}

std::optional<ImageSpec> ParseImage(std::string_view text) {
  ImageSpec imageSpec;
  text = Trim(text);
  // Empty text is a valid value meaning no image, not a failure.
  if (text.empty()) return imageSpec;
  // Pairs need both '=' and a quote; text lacking either is taken whole as a path, so a file name
  // may contain '='.
  if (text.find('=') == std::string_view::npos || text.find('\'') == std::string_view::npos) {
    imageSpec.file = NormalizeSkinPath(text);
    return imageSpec;
  }
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = ToLower(Trim(text.substr(i, eq - i)));
    size_t q1 = text.find('\'', eq);
    if (q1 == std::string_view::npos) return std::nullopt;
    size_t q2 = text.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    // The value runs to the next quote, so it may hold spaces, commas or '='; the next key starts
    // after that quote.
    std::string_view value = text.substr(q1 + 1, q2 - q1 - 1);
    i = q2 + 1;
    if (key == "file" || key == "res") {
      imageSpec.file = NormalizeSkinPath(value);
    } else if (key == "source") {
      auto r = ParseRect(value);
      if (!r) return std::nullopt;
      imageSpec.source = *r;
    } else if (key == "dest") {
      auto r = ParseRect(value);
      if (!r) return std::nullopt;
      imageSpec.dest = *r;
    } else if (key == "corner") {
      auto r = ParseRect(value);
      if (!r) return std::nullopt;
      imageSpec.corner = *r;
    } else if (key == "fade") {
      auto v = ParseInt(value);
      if (!v) return std::nullopt;
      imageSpec.fade = std::clamp(*v, 0, 255);
    } else if (key == "mask") {
      auto c = ParseColor(value);
      if (!c) return std::nullopt;
      imageSpec.mask = *c;
    } else if (key == "xtiled" || key == "ytiled" || key == "hole") {
      auto b = ParseBool(value);
      if (!b) return std::nullopt;
      (key == "xtiled" ? imageSpec.xtiled : key == "ytiled" ? imageSpec.ytiled : imageSpec.hole) = *b;
    } else {
      return std::nullopt;
    }
  }
  return imageSpec;
}

}  // namespace ui
