#pragma once
// Drawing helpers shared by the controls: fills, borders and skin images (source
// rectangle, state strips, nine-patch corners, tiling, fade, colour mask).
#include <cairo.h>

#include "ui/Attr.h"
#include "ui/Geometry.h"

namespace ui {

void SetColor(cairo_t* cr, Color c);
void FillRect(cairo_t* cr, const Rect& r, Color c, Size round = {});
void FillGradient(cairo_t* cr, const Rect& r, Color top, Color bottom);
// Border with per-side widths (drawn inside the rectangle).
void DrawBorder(cairo_t* cr, const Rect& r, const Rect& sides, Color c, Size round = {});
// Draws `imageSpec` into `box`. With stateCount > 1 the source is split horizontally into
// that many equal parts and part `state` is used. False when the image is missing.
bool DrawImage(cairo_t* cr, const ImageSpec& imageSpec, const Rect& box, int state = 0, int stateCount = 1);
void RoundedRectPath(cairo_t* cr, const Rect& r, Size round);
// The keyboard focus: a rounded outline around the box.
void PaintFocusRing(cairo_t* cr, const Rect& r, Color color);

}  // namespace ui
