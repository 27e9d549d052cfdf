#pragma once
// The window scale for high-density screens: the whole window (geometry, fonts, borders,
// pictures) is drawn this many device pixels per layout pixel.
#include <optional>
#include <string_view>

#include "ui/Geometry.h"

namespace ui {

// The steps the skin is drawn for: 1, 1.25, 1.5 or 2, whichever is nearest (ties go up);
// anything below 1, not a number or beyond 2 gives the nearer end.
double RoundScale(double raw);

// The scale a window of `layout` size (layout pixels) is drawn at inside `area` (device
// pixels): `scale` when the window fits there, else the next smaller step that fits
// (2, 1.5, 1.25), else 1. An empty area changes nothing.
double ScaleThatFits(double scale, Size layout, Size area);

// Parses a positive factor as written in SETUP_SCALE or GDK_SCALE ("2", "1.5"); nullopt
// for anything else.
std::optional<double> ParseScale(std::string_view text);

// SETUP_SCALE when it holds a factor, else GDK_SCALE, else the X resource Xft.dpi over
// 96 (xftDpi 0 when unknown), else 1; rounded with RoundScale.
double ChooseScale(const char* setupScale, const char* gdkScale, double xftDpi);

// The value of "Xft.dpi" in an X resource string ("Xft.dpi:\t144\n..."), 0 when absent.
double XftDpiFromResources(std::string_view resources);

}  // namespace ui
