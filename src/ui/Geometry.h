#pragma once
// Pixel geometry of windows and controls. Rectangles are half-open: right and bottom
// are one past the last pixel, so width = right - left.
#include <algorithm>
#include <cstdint>

namespace ui {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0, cy = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;

  bool operator==(const Rect&) const = default;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Point Center() const { return {(left + right) / 2, (top + bottom) / 2}; }
  Rect Intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    if (r.IsEmpty()) return {r.left, r.top, r.left, r.top};
    return r;
  }
  // Shrinks by four side widths (an inset, a padding, a border).
  Rect Deflate(const Rect& sides) const {
    Rect r{left + sides.left, top + sides.top, right - sides.right, bottom - sides.bottom};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
  }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
};

// 0xAARRGGBB.
struct Color {
  uint32_t argb = 0;
  constexpr Color() = default;
  constexpr explicit Color(uint32_t v) : argb(v) {}
  double A() const { return ((argb >> 24) & 0xff) / 255.0; }
  double R() const { return ((argb >> 16) & 0xff) / 255.0; }
  double G() const { return ((argb >> 8) & 0xff) / 255.0; }
  double B() const { return (argb & 0xff) / 255.0; }
  bool IsTransparent() const { return (argb >> 24) == 0; }
  bool operator==(const Color&) const = default;
};

}  // namespace ui
