#pragma once
// Owning handles for cairo and pango objects, so every exit path releases them.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

namespace ui {

struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
  void operator()(PangoAttrList* a) const { pango_attr_list_unref(a); }
  void operator()(PangoLayout* l) const { g_object_unref(l); }
  void operator()(PangoContext* c) const { g_object_unref(c); }
};

using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using FontDescPtr = std::unique_ptr<PangoFontDescription, CairoDeleter>;
using AttrListPtr = std::unique_ptr<PangoAttrList, CairoDeleter>;
using LayoutPtr = std::unique_ptr<PangoLayout, CairoDeleter>;
using PangoContextPtr = std::unique_ptr<PangoContext, CairoDeleter>;

// Images are shared between the cache and whoever draws them.
using SharedSurface = std::shared_ptr<cairo_surface_t>;
inline SharedSurface ShareSurface(cairo_surface_t* s) {
  return SharedSurface(s, [](cairo_surface_t* p) { cairo_surface_destroy(p); });
}

}  // namespace ui
