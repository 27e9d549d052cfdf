/*
 * Draws fills, borders, the focus outline and skin images with cairo. The drawing functions save
 * and restore the context, while SetColor and the path helpers change it for their caller.
 * DrawImage gets the picture from ImageCache, works out source and destination in 1x pixels and
 * hands each piece to Blit, which clips, scales or tiles it.
 */
#include "ui/Paint.h"

#include <algorithm>
#include <cmath>

#include "ui/ImageCache.h"

namespace ui {

void SetColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.R(), c.G(), c.B(), c.A()); }

namespace {
// A rectangle with quarter circles of `radius` at its corners.
void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // Without a new sub-path cairo would draw a line from the current point to the first arc. The
  // straight edges come from cairo_arc joining each arc to the one before.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}
}  // namespace

void RoundedRectPath(cairo_t* cr, const Rect& r, Size round) {
  // `round` holds corner diameters, hence the halving, and no radius exceeds half a side. Both
  // axes then share the smaller radius: round 20 by 10 on a 100 by 40 box gives 10 and 5, so 5. If
  // either is 0, the corners are square.
  double rx = std::min(round.cx / 2.0, r.Width() / 2.0), ry = std::min(round.cy / 2.0, r.Height() / 2.0);
  double rad = std::min(rx, ry);
  if (rad <= 0) {
    cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
    return;
  }
  RoundedPath(cr, r.left, r.top, r.Width(), r.Height(), rad);
}

void FillRect(cairo_t* cr, const Rect& r, Color c, Size round) {
  if (c.IsTransparent() || r.IsEmpty()) return;
  cairo_save(cr);
  SetColor(cr, c);
  RoundedRectPath(cr, r, round);
  cairo_fill(cr);
  cairo_restore(cr);
}

void FillGradient(cairo_t* cr, const Rect& r, Color top, Color bottom) {
  cairo_save(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, r.top, 0, r.bottom);
  cairo_pattern_add_color_stop_rgba(p, 0, top.R(), top.G(), top.B(), top.A());
  cairo_pattern_add_color_stop_rgba(p, 1, bottom.R(), bottom.G(), bottom.B(), bottom.A());
  cairo_set_source(cr, p);
  cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
  cairo_fill(cr);
  // The context holds its own reference to the pattern; this releases ours.
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

void DrawBorder(cairo_t* cr, const Rect& r, const Rect& s, Color c, Size round) {
  if (c.IsTransparent() || r.IsEmpty()) return;
  cairo_save(cr);
  SetColor(cr, c);
  // Only a border of equal width on all sides can be stroked as one rounded outline; others become
  // straight strips, without rounding.
  if ((round.cx > 0 || round.cy > 0) && s.left == s.top && s.top == s.right && s.right == s.bottom && s.left > 0) {
    double w = s.left;
    Rect inner{r.left, r.top, r.right, r.bottom};
    cairo_set_line_width(cr, w);
    // A stroke lies half on each side of its path, so the path moves in by half the width and the
    // box shrinks by a whole one. For a box from 0 to 100 and width 4 the path runs from 2 to 98
    // and the ink from 0 to 100.
    cairo_translate(cr, w / 2, w / 2);
    RoundedRectPath(cr, Rect{inner.left, inner.top, inner.right - s.left, inner.bottom - s.left}, round);
    cairo_stroke(cr);
  } else {
    // The strips overlap at the corners. One fill for all of them, under cairo's default winding
    // rule, paints the overlap once, so a translucent colour is not darker there.
    if (s.top > 0) cairo_rectangle(cr, r.left, r.top, r.Width(), s.top);
    if (s.bottom > 0) cairo_rectangle(cr, r.left, r.bottom - s.bottom, r.Width(), s.bottom);
    if (s.left > 0) cairo_rectangle(cr, r.left, r.top, s.left, r.Height());
    if (s.right > 0) cairo_rectangle(cr, r.right - s.right, r.top, s.right, r.Height());
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

namespace {

// Copies source rectangle `src` of the image onto `dst`, stretched or tiled.
void Blit(cairo_t* cr, cairo_surface_t* img, double sx, double sy, double sw, double sh, double dx, double dy,
          double dw, double dh, bool xtiled, bool ytiled, double alpha) {
  // Nine-patch pieces with no width or height end here, which also keeps the scale divisions below
  // from dividing by zero.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  // Painting covers the whole clip, so this is what confines the image to its destination.
  cairo_clip(cr);
  if (xtiled || ytiled) {
    // Tiling of a sub-rectangle: cut it out once, then repeat it.
    double density = 1, unused = 1;
    cairo_surface_get_device_scale(img, &density, &unused);
    // The size is in device pixels, rounded up so that no part is cut: 10 layout pixels at density
    // 2 need 20. The device scale set next makes the piece measure 10 again.
    cairo_surface_t* piece = cairo_surface_create_similar_image(
        img, CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(sw * density)), static_cast<int>(std::ceil(sh * density)));
    cairo_surface_set_device_scale(piece, density, density);
    cairo_t* pc = cairo_create(piece);
    cairo_set_source_surface(pc, img, -sx, -sy);
    cairo_paint(pc);
    cairo_destroy(pc);
    cairo_translate(cr, dx, dy);
    // A tiled axis keeps its size and repeats, the other one stretches. A 10 by 20 source tiled
    // across 100 by 40 is scaled by 1 and 2, and repeats ten times.
    cairo_scale(cr, xtiled ? 1.0 : dw / sw, ytiled ? 1.0 : dh / sh);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(piece);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr, p);
    cairo_paint_with_alpha(cr, alpha);
    cairo_pattern_destroy(p);
    cairo_surface_destroy(piece);
  } else {
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, dw / sw, dh / sh);
    // Cairo ties a source to the transformation in force when it is set, so translate and scale
    // must come first.
    cairo_set_source_surface(cr, img, -sx, -sy);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Without padding, filtering at the picture's border would blend in transparent pixels and
    // leave soft edges.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
}

}  // namespace

bool DrawImage(cairo_t* cr, const ImageSpec& imageSpec, const Rect& box, int state, int stateCount) {
  if (imageSpec.Empty() || box.IsEmpty()) return false;
  // The frame's density decides which picture to take; source rectangles stay in 1x pixels.
  double scale = 1, unused = 1;
  cairo_surface_get_device_scale(cairo_get_group_target(cr), &scale, &unused);
  const Color* mask = imageSpec.mask ? &*imageSpec.mask : nullptr;
  SharedSurface img = ImageCache::Instance().GetForScale(imageSpec.file, scale, mask);
  if (!img) return false;
  double density = 1;
  cairo_surface_get_device_scale(img.get(), &density, &unused);
  // Back to 1x pixels: a picture 40 pixels wide with density 2 counts as 20, so skin coordinates
  // fit both versions.
  int iw = static_cast<int>(cairo_image_surface_get_width(img.get()) / density);
  int ih = static_cast<int>(cairo_image_surface_get_height(img.get()) / density);
  Rect src = imageSpec.source.value_or(Rect{0, 0, iw, ih});
  src = src.Intersect(Rect{0, 0, iw, ih});
  if (stateCount > 1) {
    // Whole division leaves spare columns at the right unused: 100 pixels in 3 states gives 33
    // each, and state 2 takes 66 to 99. A state out of range uses the nearest part.
    int part = src.Width() / stateCount;
    int s = std::clamp(state, 0, stateCount - 1);
    src = Rect{src.left + part * s, src.top, src.left + part * (s + 1), src.bottom};
  }
  // `dest` is measured from the box's top left corner, its right and bottom included.
  Rect dst = box;
  if (imageSpec.dest)
    dst = Rect{box.left + imageSpec.dest->left, box.top + imageSpec.dest->top, box.left + imageSpec.dest->right,
               box.top + imageSpec.dest->bottom};
  double alpha = imageSpec.fade / 255.0;
  const Rect& c = imageSpec.corner;
  cairo_surface_t* s = img.get();
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    Blit(cr, s, src.left, src.top, src.Width(), src.Height(), dst.left, dst.top, dst.Width(), dst.Height(),
         imageSpec.xtiled, imageSpec.ytiled, alpha);
    return true;
  }
  // Nine-patch: columns and rows of source and destination.
  int sx[4] = {src.left, src.left + c.left, src.right - c.right, src.right};
  int sy[4] = {src.top, src.top + c.top, src.bottom - c.bottom, src.bottom};
  // Corners keep their size and the middle takes the rest: 0 to 100 with corners of 10 is cut at
  // 10 and 90. If the box is narrower than both corners, the middle width turns negative, Blit
  // skips it and the corners overlap.
  int dx[4] = {dst.left, dst.left + c.left, dst.right - c.right, dst.right};
  int dy[4] = {dst.top, dst.top + c.top, dst.bottom - c.bottom, dst.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (imageSpec.hole && row == 1 && col == 1) continue;
      // Only the middle column tiles across and only the middle row tiles down, so corners are
      // never repeated.
      Blit(cr, s, sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row], dx[col], dy[row],
           dx[col + 1] - dx[col], dy[row + 1] - dy[row], imageSpec.xtiled && col == 1, imageSpec.ytiled && row == 1,
           alpha);
    }
  }
  return true;
}

void PaintFocusRing(cairo_t* cr, const Rect& r, Color color) {
  cairo_save(cr);
  // Centred on a path 3 pixels out, this width covers the band from 2 to 4 pixels outside the box;
  // a clip to the control would hide it.
  cairo_set_line_width(cr, 2.0);
  SetColor(cr, color);
  // A rounded outline 2 pixels outside the control.
  const double x = r.left - 3.0, y = r.top - 3.0, w = r.Width() + 6.0, h = r.Height() + 6.0;
  RoundedPath(cr, x, y, w, h, std::min({4.0, w / 2, h / 2}));
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace ui
