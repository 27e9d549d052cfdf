/*
 * Keeps a value in a range and paints the part of the bar it has reached. SetValue and SetRange
 * clamp the value and ask for a repaint, while SetAttribute stores numbers as read, so
 * PaintStatusImage limits the fraction again.
 */
#include "ui/Progress.h"

#include <algorithm>

#include "ui/Paint.h"

namespace ui {

AttrResult Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") UI_READ(ParseInt, min_);
  if (name == "max") UI_READ(ParseInt, max_);
  if (name == "value") UI_READ(ParseInt, value_);
  if (name == "horizontal" || name == "hor") UI_READ(ParseBool, horizontal_);
  if (name == "forecolor") UI_READ(ParseColor, foreColor_);
  // The value is checked but not stored.
  if (name == "isstretchfore") return ParseBool(value) ? AttrResult::OK : AttrResult::BAD_VALUE;
  return Control::SetAttribute(name, value);
}

void Progress::SetValue(int v) {
  // std::clamp needs its lower bound first, and min_ may be above max_.
  v = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
  if (v == value_) return;
  value_ = v;
  Invalidate();
}

void Progress::SetRange(int min, int max) {
  min_ = min;
  max_ = max;
  value_ = std::clamp(value_, std::min(min_, max_), std::max(min_, max_));
  Invalidate();
}

void Progress::PaintStatusImage(cairo_t* cr) {
  // Also prevents a division by zero below.
  if (max_ <= min_) return;
  double f = std::clamp(static_cast<double>(value_ - min_) / (max_ - min_), 0.0, 1.0);
  Rect filled = Pos();
  // Rounds to the nearest pixel: a quarter of 50 is 12.5, which becomes 13.
  const int length = static_cast<int>(Pos().Width() * f + 0.5);
  if (horizontal_ && IsRightToLeft()) filled.left = Pos().right - length;
  else if (horizontal_) filled.right = Pos().left + length;
  else filled.top = Pos().bottom - static_cast<int>(Pos().Height() * f + 0.5);
  if (filled.IsEmpty()) return;
  cairo_save(cr);
  // The image is drawn over the full box, so the clip uncovers it gradually instead of squeezing
  // it.
  cairo_rectangle(cr, filled.left, filled.top, filled.Width(), filled.Height());
  cairo_clip(cr);
  // Right to left the bar's picture is mirrored with its direction.
  if (horizontal_ && IsRightToLeft()) {
    // Maps x to left + right - x, so the box lands on itself: from 10 to 110, the edges trade
    // places.
    cairo_translate(cr, Pos().left + Pos().right, 0);
    cairo_scale(cr, -1, 1);
  }
  if (!DrawImage(cr, ForeImage(), Pos()) && foreColor_) FillRect(cr, filled, *foreColor_);
  cairo_restore(cr);
}

}  // namespace ui
