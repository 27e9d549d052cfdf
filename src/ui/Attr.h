#pragma once
// Readers for attribute values of the layout language (numbers, rectangles, colours,
// booleans, image descriptions). Each returns nullopt when the text does not read, so
// the caller can log the bad attribute and keep its default.
#include <optional>
#include <string>
#include <string_view>

#include "ui/Geometry.h"

namespace ui {

// What a control made of one attribute of a layout file.
enum class AttrResult { OK, UNKNOWN, BAD_VALUE };

// Inside a SetAttribute: reads `value` with a Parse function into a member;
// BAD_VALUE keeps the member as it was.
#define UI_READ(parser, target)                 \
  do {                                          \
    auto parsed_ = parser(value);               \
    if (!parsed_) return AttrResult::BAD_VALUE; \
    target = *parsed_;                          \
    return AttrResult::OK;                      \
  } while (0)

// Largest coordinate, size, border, padding or corner a layout may give (twice the
// largest window). Larger values would overflow the layout's sums and stall the
// painter; the readers of rectangles and sizes clamp to it, and the layout parser
// clamps (and reports) every geometry attribute.
inline constexpr int MAX_GEOMETRY = 16384;

std::optional<int> ParseInt(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);
std::optional<Color> ParseColor(std::string_view text);
// "cx,cy", each clamped to +-MAX_GEOMETRY.
std::optional<Size> ParseSize(std::string_view text);
// "l,t,r,b", or one number for all four sides, each clamped to +-MAX_GEOMETRY.
std::optional<Rect> ParseRect(std::string_view text);
// The text with every comma-separated integer clamped to [lo, hi]; nullopt when
// nothing needed clamping (or the text holds something else than integers).
std::optional<std::string> ClampIntegers(std::string_view text, int lo, int hi);

// An image attribute: a plain path, or key='value' pairs (file, source, dest, corner,
// fade, mask, xtiled, ytiled, hole).
struct ImageSpec {
  std::string file;  // normalised path or registered name; empty = no image
  std::optional<Rect> source;
  std::optional<Rect> dest;
  Rect corner{};
  int fade = 255;
  std::optional<Color> mask;
  bool xtiled = false, ytiled = false, hole = false;
  bool Empty() const { return file.empty(); }
};
std::optional<ImageSpec> ParseImage(std::string_view text);

// Archive paths: "\" becomes "/", a leading "./" or "/" is dropped.
std::string NormalizeSkinPath(std::string_view path);

std::string ToLower(std::string_view s);

}  // namespace ui
