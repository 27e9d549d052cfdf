// skin-art: draws every image of the default installer skin with cairo (and pango for the
// few glyphs and words that appear in pictures), so the artwork is reproducible and a
// product restyles it by editing the table below and running
//
//     build/tools/skin-art/skin-art skin/
//
// Pictures carry no sentences: every caption, button label and message comes from the
// language files and is drawn by the program in the user's language.

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- Restyle here -----------------------------------------------------------------------
struct Theme {
  uint32_t accent;      // theme colour: primary buttons, logo, progress, selected marks
  uint32_t accentDeep;  // far end of accent gradients, pressed primary buttons
  uint32_t ink;         // dark glyphs
  uint32_t muted;       // quiet glyphs (chevrons, wordmark)
  uint32_t control;     // what shows a control (title-bar glyphs, an unticked box): 3:1 on white
  uint32_t outline;     // borders of light controls
  uint32_t panel;       // settings and licence panel (the layouts paint the same colour)
  uint32_t warning;     // failure mark (the failure text uses the same colour)
  uint32_t attention;   // exclamation icon of message boxes
  uint32_t danger;      // close button under the pointer
  uint32_t success;     // check marks in illustrations
  const char* brand;    // wordmark on the splash window
  const char* font;     // face for the glyphs and the wordmark
};

constexpr Theme kTheme = {
    .accent = 0x8372FF,
    .accentDeep = 0x5E4BE8,
    .ink = 0x333333,
    .muted = 0x8E8BA3,
    .control = 0x6E6B82,
    .outline = 0xD6D3E4,
    .panel = 0xF7F7F7,
    .warning = 0xC8461A,
    .attention = 0xFF9F2E,
    .danger = 0xF0524D,
    .success = 0x2EC4A5,
    .brand = "QUILLMARCH",
    .font = "Noto Sans",
};

// Folder of the pictures inside the skin archive (the layouts say "skin\name.png").
constexpr const char* kImageDir = "skin";
// ------------------------------------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

Rgb Hex(uint32_t v) { return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0}; }

// t = 0 gives a, t = 1 gives b.
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

const Rgb kWhite{1, 1, 1};
const Rgb kBlack{0, 0, 0};

Rgb Accent() { return Hex(kTheme.accent); }
Rgb AccentDeep() { return Hex(kTheme.accentDeep); }
// A pale wash of the theme colour: 0 is the colour itself, 1 is white.
Rgb Tint(double towardsWhite) { return Mix(Accent(), kWhite, towardsWhite); }

void Source(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void AddStop(cairo_pattern_t* p, double at, Rgb c, double alpha = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

using PatternPtr = std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)>;

PatternPtr Linear(double x0, double y0, double x1, double y1, Rgb from, Rgb to, double a0 = 1, double a1 = 1) {
  PatternPtr p(cairo_pattern_create_linear(x0, y0, x1, y1), &cairo_pattern_destroy);
  AddStop(p.get(), 0, from, a0);
  AddStop(p.get(), 1, to, a1);
  return p;
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void Circle(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
}

// Every picture is drawn twice: at 1x and at 2x (saved as "name@2x.png") for screens
// that scale the window. The drawing code works in 1x units either way.
int gPictureScale = 1;

// One picture being drawn: an ARGB surface that starts fully transparent, gPictureScale
// pixels per unit.
class Canvas {
 public:
  Canvas(int w, int h)
      : w_(w),
        h_(h),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * gPictureScale, h * gPictureScale)),
        cr_(nullptr) {
    cairo_surface_set_device_scale(surface_, gPictureScale, gPictureScale);
    cr_ = cairo_create(surface_);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  }
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }
  int width() const { return w_; }  // in 1x units
  int height() const { return h_; }

 private:
  int w_, h_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Collects what was written so the run ends with a short inventory.
struct Output {
  std::filesystem::path root;
  std::vector<std::pair<std::string, uintmax_t>> written;
  bool failed = false;

  std::filesystem::path Prepare(const std::string& rel) {
    auto path = root / rel;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return path;
  }
  void Record(const std::string& rel, const std::filesystem::path& path, bool ok) {
    if (!ok) {
      std::fprintf(stderr, "skin-art: cannot write %s\n", path.c_str());
      failed = true;
      return;
    }
    std::error_code ec;
    written.emplace_back(rel, std::filesystem::file_size(path, ec));
  }
  // "skin/logo.png" at 2x is "skin/logo@2x.png".
  static std::string AtScale(const std::string& rel) {
    if (gPictureScale == 1) return rel;
    size_t dot = rel.rfind('.');
    return rel.substr(0, dot) + "@" + std::to_string(gPictureScale) + "x" + rel.substr(dot);
  }
  void Png(const Canvas& c, const std::string& name) {
    const std::string rel = AtScale(name);
    auto path = Prepare(rel);
    cairo_surface_flush(c.surface());
    Record(rel, path, cairo_surface_write_to_png(c.surface(), path.c_str()) == CAIRO_STATUS_SUCCESS);
  }
  // Opaque 24-bit BMP: the surface is flattened onto `backdrop` first.
  void Bmp(const Canvas& c, const std::string& rel, Rgb backdrop);
};

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Output::Bmp(const Canvas& c, const std::string& name, Rgb backdrop) {
  const std::string rel = AtScale(name);
  auto path = Prepare(rel);
  cairo_surface_flush(c.surface());
  const int w = cairo_image_surface_get_width(c.surface()), h = cairo_image_surface_get_height(c.surface());
  const int rowBytes = (w * 3 + 3) & ~3;
  std::vector<uint8_t> out;
  PutLe(out, 0x4D42, 2);             // "BM"
  PutLe(out, 54 + rowBytes * h, 4);  // file size
  PutLe(out, 0, 4);                  // reserved
  PutLe(out, 54, 4);                 // pixel offset
  PutLe(out, 40, 4);                 // BITMAPINFOHEADER
  PutLe(out, static_cast<uint32_t>(w), 4);
  PutLe(out, static_cast<uint32_t>(h), 4);  // positive: rows bottom-up
  PutLe(out, 1, 2);
  PutLe(out, 24, 2);
  PutLe(out, 0, 4);  // BI_RGB
  PutLe(out, rowBytes * h, 4);
  PutLe(out, 2835, 4);  // 72 dpi
  PutLe(out, 2835, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  const uint8_t* data = cairo_image_surface_get_data(c.surface());
  const int stride = cairo_image_surface_get_stride(c.surface());
  const double bg[3] = {backdrop.b * 255, backdrop.g * 255, backdrop.r * 255};
  for (int y = h - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    size_t start = out.size();
    for (int x = 0; x < w; ++x) {
      uint32_t px = row[x];  // premultiplied ARGB
      double a = (px >> 24) / 255.0;
      for (int ch = 0; ch < 3; ++ch) {
        double v = ((px >> (8 * ch)) & 0xFF) + bg[ch] * (1 - a);
        out.push_back(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))));
      }
    }
    while (out.size() - start < static_cast<size_t>(rowBytes)) out.push_back(0);
  }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  Record(rel, path, static_cast<bool>(f));
}

std::string Img(const std::string& name) { return std::string(kImageDir) + "/" + name; }

// ---- Soft shadows ---------------------------------------------------------------------

// Three box blurs of the alpha channel approximate a gaussian.
void BlurAlpha(cairo_surface_t* s, int radius) {
  if (radius < 1) return;
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  std::vector<double> a(static_cast<size_t>(w) * h), tmp(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      a[static_cast<size_t>(y) * w + x] = (reinterpret_cast<uint32_t*>(data + y * stride)[x] >> 24);
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> double& {
        return horizontal ? a[static_cast<size_t>(l) * w + i] : a[static_cast<size_t>(i) * w + l];
      };
      double sum = 0;
      std::vector<double> line(n);
      for (int i = 0; i < n; ++i) line[i] = at(i);
      for (int i = -radius; i <= radius; ++i) sum += line[std::clamp(i, 0, n - 1)];
      for (int i = 0; i < n; ++i) {
        (horizontal ? tmp[static_cast<size_t>(l) * w + i] : tmp[static_cast<size_t>(i) * w + l]) =
            sum / (2 * radius + 1);
        sum += line[std::clamp(i + radius + 1, 0, n - 1)] - line[std::clamp(i - radius, 0, n - 1)];
      }
    }
    a.swap(tmp);
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto v = static_cast<uint32_t>(std::lround(std::clamp(a[static_cast<size_t>(y) * w + x], 0.0, 255.0)));
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = v << 24;
    }
  cairo_surface_mark_dirty(s);
}

// Paints a blurred copy of `shape` (any path-building function) under what comes next.
void Shadow(cairo_t* cr, int w, int h, const std::function<void(cairo_t*)>& shape, int blur, double dy, Rgb colour,
            double alpha) {
  // Blur only around the shape: three box passes spread it by at most 3 * blur.
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* p = cairo_create(probe);
  cairo_translate(p, 0, dy);
  shape(p);
  double x1, y1, x2, y2;
  cairo_fill_extents(p, &x1, &y1, &x2, &y2);
  cairo_destroy(p);
  cairo_surface_destroy(probe);
  const int margin = 3 * blur + 2;
  const int rx = std::max(0, static_cast<int>(std::floor(x1)) - margin);
  const int ry = std::max(0, static_cast<int>(std::floor(y1 + dy)) - margin);
  const int rw = std::min(w, static_cast<int>(std::ceil(x2)) + margin) - rx;
  const int rh = std::min(h, static_cast<int>(std::ceil(y2 + dy)) + margin) - ry;
  if (rw <= 0 || rh <= 0) return;

  // The mask has the picture's pixel density, so a 2x shadow is as smooth as a 1x one.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rw * gPictureScale, rh * gPictureScale);
  cairo_surface_set_device_scale(mask, gPictureScale, gPictureScale);
  cairo_t* m = cairo_create(mask);
  cairo_translate(m, -rx, -ry + dy);
  shape(m);
  cairo_set_source_rgba(m, 0, 0, 0, 1);
  cairo_fill(m);
  cairo_destroy(m);
  BlurAlpha(mask, blur * gPictureScale);
  Source(cr, colour, alpha);
  cairo_mask_surface(cr, mask, rx, ry);
  cairo_surface_destroy(mask);
}

// ---- Text (only glyphs and the wordmark; sentences belong to the language files) ----------

void Text(cairo_t* cr, const std::string& text, const std::string& font, double cx, double cy, Rgb colour,
          double alpha = 1.0, int letterSpacing = 0) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  if (letterSpacing) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(letterSpacing * PANGO_SCALE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // Centre on the ink so single glyphs sit optically in the middle of their badge.
  cairo_move_to(cr, cx - ink.x - ink.width / 2.0, cy - ink.y - ink.height / 2.0);
  Source(cr, colour, alpha);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

std::string Font(const char* style, int px) {
  return std::string(kTheme.font) + " " + style + " " + std::to_string(px) + "px";
}

// ---- Four-state strips: normal, hot, pushed, disabled side by side ------------------------

enum class State { Normal, Hot, Pushed, Disabled };
constexpr State kStates[] = {State::Normal, State::Hot, State::Pushed, State::Disabled};

void Strip(Output& out, const std::string& rel, int w, int h,
           const std::function<void(cairo_t*, State, int, int)>& draw) {
  Canvas c(w * 4, h);
  for (int i = 0; i < 4; ++i) {
    cairo_save(c.cr());
    cairo_translate(c.cr(), i * w, 0);
    cairo_rectangle(c.cr(), 0, 0, w, h);
    cairo_clip(c.cr());
    draw(c.cr(), kStates[i], w, h);
    cairo_restore(c.cr());
  }
  out.Png(c, rel);
}

// Filled theme-colour button with white label (the label is the program's).
void PrimaryButton(cairo_t* cr, State s, int w, int h, double radius) {
  // The face stays on the deep side of the theme colour, so its white label keeps a
  // contrast of 4.5:1 in every enabled state.
  Rgb top = Mix(AccentDeep(), Accent(), 0.25), bottom = AccentDeep();
  switch (s) {
    case State::Normal: break;
    case State::Hot:
      top = Mix(AccentDeep(), Accent(), 0.35);
      bottom = Mix(AccentDeep(), Accent(), 0.15);
      break;
    case State::Pushed:
      top = Mix(AccentDeep(), kBlack, 0.12);
      bottom = Mix(AccentDeep(), kBlack, 0.22);
      break;
    case State::Disabled: {
      Rgb grey = Hex(0xC9C6D6);
      top = Mix(grey, Accent(), 0.25);
      bottom = top;
      break;
    }
  }
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  auto fill = Linear(0, 0, 0, h, top, bottom);
  cairo_set_source(cr, fill.get());
  cairo_fill_preserve(cr);
  // A hairline of light along the top edge gives the flat face a little depth.
  if (s != State::Disabled && s != State::Pushed) {
    cairo_save(cr);
    cairo_clip(cr);
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
    cairo_set_line_width(cr, 1.0);
    auto rim = Linear(0, 0, 0, h * 0.5, kWhite, kWhite, 0.28, 0.0);
    cairo_set_source(cr, rim.get());
    cairo_stroke(cr);
    cairo_restore(cr);
  } else {
    cairo_new_path(cr);
  }
}

// White button with a quiet outline that takes the theme colour under the pointer.
void OutlineButton(cairo_t* cr, State s, int w, int h, double radius) {
  Rgb fill = kWhite, edge = Hex(kTheme.outline);
  switch (s) {
    case State::Normal: break;
    case State::Hot:
      fill = Tint(0.94);
      edge = Accent();
      break;
    case State::Pushed:
      fill = Tint(0.86);
      edge = AccentDeep();
      break;
    case State::Disabled:
      fill = Hex(0xF4F4F6);
      edge = Hex(0xE6E6EA);
      break;
  }
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  Source(cr, fill);
  cairo_fill_preserve(cr);
  Source(cr, edge);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
}

// Title-bar glyph buttons (minimise, close): a glyph on a round wash under the pointer.
void TitleButton(cairo_t* cr, State s, int w, int h, bool close) {
  Rgb glyph = Hex(kTheme.control);
  double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 2.0;
  if (s == State::Hot || s == State::Pushed) {
    Rgb wash = close ? Hex(kTheme.danger) : Tint(s == State::Hot ? 0.80 : 0.68);
    if (close && s == State::Pushed) wash = Mix(wash, kBlack, 0.15);
    Circle(cr, cx, cy, r);
    Source(cr, wash);
    cairo_fill(cr);
    glyph = close ? kWhite : AccentDeep();
  } else if (s == State::Disabled) {
    glyph = Hex(0xCFCDD9);
  }
  Source(cr, glyph);
  cairo_set_line_width(cr, 1.6);
  const double a = r * 0.42;
  if (close) {
    cairo_move_to(cr, cx - a, cy - a);
    cairo_line_to(cr, cx + a, cy + a);
    cairo_move_to(cr, cx + a, cy - a);
    cairo_line_to(cr, cx - a, cy + a);
  } else {
    cairo_move_to(cr, cx - a - 0.5, cy + 0.5);
    cairo_line_to(cr, cx + a + 0.5, cy + 0.5);
  }
  cairo_stroke(cr);
}

// ---- The product mark --------------------------------------------------------------------

// A rounded tile in the theme colour with a white quill that has just drawn a line.
void Logo(cairo_t* cr, double size, bool shadowRoom = false) {
  double inset = shadowRoom ? size * 0.06 : 0;
  double s = size - 2 * inset;
  double r = s * 0.26;
  cairo_save(cr);
  cairo_translate(cr, inset, inset);
  RoundRect(cr, 0, 0, s, s, r);
  auto face = Linear(0, 0, s, s, Mix(Accent(), kWhite, 0.18), AccentDeep());
  cairo_set_source(cr, face.get());
  cairo_fill(cr);
  // Soft light from the top left.
  RoundRect(cr, 0, 0, s, s, r);
  cairo_pattern_t* glow = cairo_pattern_create_radial(s * 0.25, s * 0.2, 0, s * 0.25, s * 0.2, s * 0.8);
  AddStop(glow, 0, kWhite, 0.22);
  AddStop(glow, 1, kWhite, 0.0);
  cairo_set_source(cr, glow);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);

  cairo_scale(cr, s, s);
  // Axis of the feather from its tip to the base of the vane, and the normal to it.
  const double tx = 0.74, ty = 0.19, bx = 0.38, by = 0.64;
  const double dx = bx - tx, dy = by - ty, len = std::hypot(dx, dy);
  const double nx = -dy / len, ny = dx / len;  // points up and to the left of the axis
  auto at = [&](double along, double across, double& x, double& y) {
    x = tx + dx * along + nx * across;
    y = ty + dy * along + ny * across;
  };
  auto vane = [&]() {
    double x1, y1, x2, y2;
    cairo_move_to(cr, tx, ty);
    at(0.22, 0.20, x1, y1);
    at(0.78, 0.17, x2, y2);
    cairo_curve_to(cr, x1, y1, x2, y2, bx, by);
    at(0.72, -0.12, x1, y1);
    at(0.22, -0.13, x2, y2);
    cairo_curve_to(cr, x1, y1, x2, y2, tx, ty);
    cairo_close_path(cr);
  };
  // The line the quill has written.
  cairo_set_line_width(cr, 0.045);
  Source(cr, kWhite, 0.55);
  cairo_move_to(cr, 0.27, 0.81);
  cairo_curve_to(cr, 0.40, 0.75, 0.48, 0.86, 0.60, 0.80);
  cairo_curve_to(cr, 0.66, 0.77, 0.70, 0.78, 0.74, 0.80);
  cairo_stroke(cr);
  // Shaft below the vane, ending in the nib.
  cairo_set_line_width(cr, 0.05);
  Source(cr, kWhite);
  double sx, sy;
  at(1.28, 0, sx, sy);
  cairo_move_to(cr, bx, by);
  cairo_line_to(cr, sx, sy);
  cairo_stroke(cr);
  vane();
  Source(cr, kWhite);
  cairo_fill(cr);
  // Spine and two notches in the vane, in the tile colour.
  cairo_save(cr);
  vane();
  cairo_clip(cr);
  Source(cr, Mix(Accent(), AccentDeep(), 0.4), 0.55);
  cairo_set_line_width(cr, 0.022);
  double x1, y1, x2, y2;
  at(0.12, 0, x1, y1);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, bx, by);
  cairo_stroke(cr);
  Source(cr, Mix(Accent(), AccentDeep(), 0.4));
  cairo_set_line_width(cr, 0.03);
  for (double along : {0.42, 0.62}) {
    at(along, 0.0, x1, y1);
    at(along + 0.10, 0.25, x2, y2);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
  }
  at(0.50, 0.0, x1, y1);
  at(0.60, -0.2, x2, y2);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
  cairo_restore(cr);
  cairo_restore(cr);
}

void DrawLogos(Output& out) {
  {
    Canvas c(72, 72);
    Logo(c.cr(), 72);
    out.Png(c, Img("logo.png"));
  }
  {
    Canvas c(64, 64);
    Logo(c.cr(), 64);
    out.Png(c, Img("logo_running.png"));
  }
  {
    Canvas c(128, 128);
    Shadow(
        c.cr(), 128, 128, [](cairo_t* m) { RoundRect(m, 8, 8, 112, 112, 29); }, 4, 2, Hex(0x1B1530), 0.25);
    Logo(c.cr(), 128, true);
    out.Png(c, Img("icon.png"));
  }
}

// ---- Backgrounds -------------------------------------------------------------------------

// A grid of small dots used as a quiet ornament.
void DotGrid(cairo_t* cr, double x, double y, int cols, int rows, double gap, double alpha) {
  Source(cr, Accent(), alpha);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) Circle(cr, x + i * gap, y + j * gap, 1.3);
  cairo_fill(cr);
}

// Setup page: a wash of the theme colour that fades to white where the controls sit.
void SetupBackground(Output& out, const std::string& rel, bool complete) {
  const int w = 650, h = 360;
  Canvas c(w, h);
  cairo_t* cr = c.cr();
  auto wash = Linear(0, 0, 0, 250, Tint(0.88), kWhite);
  cairo_set_source(cr, wash.get());
  cairo_paint(cr);
  auto X = [&](double x) { return complete ? w - x : x; };
  // Large soft discs bleeding off the corners.
  Circle(cr, X(-30), 30, 150);
  Source(cr, Accent(), 0.07);
  cairo_fill(cr);
  Circle(cr, X(70), -40, 90);
  Source(cr, Accent(), 0.05);
  cairo_fill(cr);
  // A thin ring on the right (nothing reaches below the slideshow on the running page).
  cairo_set_line_width(cr, 12);
  Circle(cr, X(604), 128, 46);
  Source(cr, Accent(), 0.06);
  cairo_stroke(cr);
  DotGrid(cr, X(complete ? 134 : 64), 150, 5, 4, 10, 0.16);
  DotGrid(cr, X(complete ? 584 : 530), 52, 4, 3, 10, 0.14);
  if (complete) {
    // A halo behind the mark: the install has begun.
    cairo_pattern_t* halo = cairo_pattern_create_radial(325, 100, 0, 325, 100, 120);
    AddStop(halo, 0, kWhite, 0.75);
    AddStop(halo, 1, kWhite, 0.0);
    cairo_set_source(cr, halo);
    cairo_paint(cr);
    cairo_pattern_destroy(halo);
  }
  out.Png(c, rel);
}

// Settings and licence panel: the panel colour under a faint shade from the area above.
void PanelBackground(Output& out) {
  const int w = 650, h = 200;
  Canvas c(w, h);
  cairo_t* cr = c.cr();
  Source(cr, Hex(kTheme.panel));
  cairo_paint(cr);
  auto shade = Linear(0, 0, 0, 8, Accent(), Accent(), 0.06, 0.0);
  cairo_rectangle(cr, 0, 0, w, 8);
  cairo_set_source(cr, shade.get());
  cairo_fill(cr);
  out.Png(c, Img("bg_setting.png"));
}

// Message boxes: white, with a band of theme colour across the top and a washed title row.
void MessageBackground(Output& out) {
  const int w = 500, h = 190;
  Canvas c(w, h);
  cairo_t* cr = c.cr();
  Source(cr, kWhite);
  cairo_paint(cr);
  auto wash = Linear(0, 0, 0, 60, Tint(0.92), kWhite);
  cairo_rectangle(cr, 0, 0, w, 60);
  cairo_set_source(cr, wash.get());
  cairo_fill(cr);
  auto band = Linear(0, 0, w, 0, Mix(Accent(), kWhite, 0.15), AccentDeep());
  cairo_rectangle(cr, 0, 0, w, 3);
  cairo_set_source(cr, band.get());
  cairo_fill(cr);
  out.Png(c, Img("bg_message.png"));
}

// ---- Controls ----------------------------------------------------------------------------

void DrawButtons(Output& out) {
  Strip(out, Img("btn_install.png"), 200, 44,
        [](cairo_t* cr, State s, int w, int h) { PrimaryButton(cr, s, w, h, 8); });
  Strip(out, Img("btn_Start_now.png"), 200, 40,
        [](cairo_t* cr, State s, int w, int h) { PrimaryButton(cr, s, w, h, 8); });
  Strip(out, Img("btn_yes.png"), 110, 28, [](cairo_t* cr, State s, int w, int h) { PrimaryButton(cr, s, w, h, 5); });
  Strip(out, Img("btn_no.png"), 110, 28, [](cairo_t* cr, State s, int w, int h) { OutlineButton(cr, s, w, h, 5); });
  Strip(out, Img("btn_browse.png"), 110, 28, [](cairo_t* cr, State s, int w, int h) { OutlineButton(cr, s, w, h, 5); });
  Strip(out, Img("btn_min.png"), 110, 28, [](cairo_t* cr, State s, int w, int h) { OutlineButton(cr, s, w, h, 5); });
  Strip(out, Img("button_min.png"), 20, 20,
        [](cairo_t* cr, State s, int w, int h) { TitleButton(cr, s, w, h, false); });
  Strip(out, Img("button_close.png"), 20, 20,
        [](cairo_t* cr, State s, int w, int h) { TitleButton(cr, s, w, h, true); });
}

// Check boxes, unticked and ticked, each also as it looks under the pointer.
void DrawCheckBoxes(Output& out) {
  for (bool hot : {false, true}) {
    Canvas c(20, 20);
    RoundRect(c.cr(), 2.5, 2.5, 15, 15, 4);
    Source(c.cr(), hot ? Tint(0.94) : kWhite);
    cairo_fill_preserve(c.cr());
    Source(c.cr(), hot ? AccentDeep() : Hex(kTheme.control));
    cairo_set_line_width(c.cr(), 1.2);
    cairo_stroke(c.cr());
    out.Png(c, Img(hot ? "checkbox_h_hot.png" : "checkbox_h.png"));
  }
  for (bool hot : {false, true}) {
    Canvas c(20, 20);
    cairo_t* cr = c.cr();
    RoundRect(cr, 2, 2, 16, 16, 4);
    auto face = hot ? Linear(0, 2, 0, 18, Mix(Accent(), kWhite, 0.22), Mix(Accent(), kWhite, 0.04))
                    : Linear(0, 2, 0, 18, Mix(Accent(), kWhite, 0.08), Mix(Accent(), AccentDeep(), 0.25));
    cairo_set_source(cr, face.get());
    cairo_fill(cr);
    Source(cr, kWhite);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, 6, 10.2);
    cairo_line_to(cr, 8.9, 13);
    cairo_line_to(cr, 14.2, 7.2);
    cairo_stroke(cr);
    out.Png(c, Img(hot ? "checkbox_p_hot.png" : "checkbox_p.png"));
  }
}

// Combo face: the control draws its own 1 px border; the picture is the field and its chevron
// (the right 28 pixels stay unstretched).
void DrawCombo(Output& out) {
  for (bool over : {false, true}) {
    const int w = 64, h = 28;
    Canvas c(w, h);
    cairo_t* cr = c.cr();
    Source(cr, over ? Tint(0.96) : kWhite);
    cairo_paint(cr);
    if (over) {
      cairo_rectangle(cr, w - 28, 0, 28, h);
      Source(cr, Tint(0.90));
      cairo_fill(cr);
    }
    Source(cr, over ? Accent() : Hex(kTheme.muted));
    cairo_set_line_width(cr, 1.6);
    const double cx = w - 14, cy = h / 2.0;
    cairo_move_to(cr, cx - 4.5, cy - 2);
    cairo_line_to(cr, cx, cy + 2.5);
    cairo_line_to(cr, cx + 4.5, cy - 2);
    cairo_stroke(cr);
    out.Png(c, Img(over ? "Combo_over.png" : "Combo_nor.png"));
  }
}

void DrawProgress(Output& out) {
  const int w = 590, h = 6;
  {
    Canvas c(w, h);
    RoundRect(c.cr(), 0, 0, w, h, h / 2.0);
    Source(c.cr(), Tint(0.86));
    cairo_fill(c.cr());
    out.Png(c, Img("bkprogress.png"));
  }
  {
    Canvas c(w, h);
    RoundRect(c.cr(), 0, 0, w, h, h / 2.0);
    // From its start the fill stands out from the track (3:1).
    auto bar = Linear(0, 0, w, 0, Mix(Accent(), AccentDeep(), 0.5), AccentDeep());
    cairo_set_source(c.cr(), bar.get());
    cairo_fill(c.cr());
    out.Png(c, Img("progress.png"));
  }
}

void DrawOptionDots(Output& out) {
  for (bool selected : {false, true}) {
    Canvas c(6, 6);
    Circle(c.cr(), 3, 3, 3);
    Source(c.cr(), selected ? Accent() : Tint(0.68));
    cairo_fill(c.cr());
    out.Png(c, Img(selected ? "OptionSelected.png" : "OptionNormal.png"));
  }
}

// An exclamation mark built from a rounded bar and a dot, so it needs no font.
void Exclamation(cairo_t* cr, double cx, double cy, double size, Rgb colour) {
  Source(cr, colour);
  const double bw = size * 0.13;
  RoundRect(cr, cx - bw / 2, cy - size * 0.32, bw, size * 0.42, bw / 2);
  cairo_fill(cr);
  Circle(cr, cx, cy + size * 0.27, bw * 0.62);
  cairo_fill(cr);
}

// A question mark as a hook, a stem and a dot, drawn from paths like the exclamation mark.
void Question(cairo_t* cr, double cx, double cy, double size, Rgb colour) {
  Source(cr, colour);
  const double u = size / 30.0;
  cairo_set_line_width(cr, 3.4 * u);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy - 4.2 * u, 5.2 * u, kPi * 1.05, kPi * 2.25);
  cairo_curve_to(cr, cx + 2.6 * u, cy + 0.2 * u, cx, cy + 0.8 * u, cx, cy + 3.6 * u);
  cairo_stroke(cr);
  Circle(cr, cx, cy + 8.6 * u, 2.1 * u);
  cairo_fill(cr);
}

void Badge(cairo_t* cr, double cx, double cy, double r, Rgb colour) {
  Circle(cr, cx, cy, r);
  auto face = Linear(0, cy - r, 0, cy + r, Mix(colour, kWhite, 0.12), Mix(colour, kBlack, 0.06));
  cairo_set_source(cr, face.get());
  cairo_fill(cr);
}

void DrawIcons(Output& out) {
  {
    Canvas c(24, 24);
    Badge(c.cr(), 12, 12, 10.5, Hex(kTheme.warning));
    Exclamation(c.cr(), 12, 12, 21, kWhite);
    out.Png(c, Img("warning.png"));
  }
  {
    Canvas c(40, 40);
    Circle(c.cr(), 20, 20, 20);
    Source(c.cr(), Accent(), 0.14);
    cairo_fill(c.cr());
    Badge(c.cr(), 20, 20, 15.5, Accent());
    Question(c.cr(), 20, 20, 30, kWhite);
    out.Png(c, Img("message_help.png"));
  }
  {
    Canvas c(40, 40);
    Circle(c.cr(), 20, 20, 20);
    Source(c.cr(), Hex(kTheme.attention), 0.16);
    cairo_fill(c.cr());
    Badge(c.cr(), 20, 20, 15.5, Hex(kTheme.attention));
    Exclamation(c.cr(), 20, 20, 30, kWhite);
    out.Png(c, Img("message_exclamation.png"));
  }
}

// Scroll bar parts, side by side, 8 pixels wide each: thumb normal, hot, pushed; then the rail.
// The licence panel is the only scrolling area, so the parts sit on the panel colour.
void DrawScrollbar(Output& out) {
  const int cell = 8, h = 40;
  Canvas c(cell * 4, h);
  cairo_t* cr = c.cr();
  Source(cr, Hex(kTheme.panel));
  cairo_paint(cr);
  const Rgb thumbs[] = {Mix(Hex(kTheme.outline), Hex(kTheme.muted), 0.25), Tint(0.45), Accent()};
  for (int i = 0; i < 3; ++i) {
    RoundRect(cr, i * cell + 1, 1, cell - 2, h - 2, (cell - 2) / 2.0);
    Source(cr, thumbs[i]);
    cairo_fill(cr);
  }
  RoundRect(cr, 3 * cell + 2.5, 1, cell - 5, h - 2, (cell - 5) / 2.0);
  Source(cr, Hex(0xE9E8EF));
  cairo_fill(cr);
  out.Bmp(c, "scrollbar.bmp", Hex(kTheme.panel));
}

// ---- Slides: 650 by 300, the program writes the caption into the top 40..140 band --------

constexpr int kSlideW = 650, kSlideH = 300;

void SlideBackdrop(cairo_t* cr, int variant) {
  auto wash = Linear(0, 0, 0, kSlideH, kWhite, Tint(0.90));
  cairo_set_source(cr, wash.get());
  cairo_paint(cr);
  // Corner discs move from slide to slide so the strip feels alive when it scrolls.
  const double lx[] = {40, 90, 20, 70}, rx[] = {620, 580, 640, 600};
  Circle(cr, lx[variant], 250, 110);
  Source(cr, Accent(), 0.05);
  cairo_fill(cr);
  Circle(cr, rx[variant], 220, 90);
  Source(cr, Accent(), 0.045);
  cairo_fill(cr);
  // The floor the illustration stands on.
  cairo_save(cr);
  cairo_translate(cr, kSlideW / 2.0, 262);
  cairo_scale(cr, 1, 0.12);
  cairo_pattern_t* floor = cairo_pattern_create_radial(0, 0, 0, 0, 0, 190);
  AddStop(floor, 0, AccentDeep(), 0.16);
  AddStop(floor, 1, AccentDeep(), 0.0);
  cairo_set_source(cr, floor);
  Circle(cr, 0, 0, 190);
  cairo_fill(cr);
  cairo_pattern_destroy(floor);
  cairo_restore(cr);
}

// A card with a soft shadow: the building block of every illustration.
void Card(cairo_t* cr, double x, double y, double w, double h, double r, Rgb fill = kWhite) {
  Shadow(
      cr, kSlideW, kSlideH, [=](cairo_t* m) { RoundRect(m, x, y, w, h, r); }, 5, 3, AccentDeep(), 0.16);
  RoundRect(cr, x, y, w, h, r);
  Source(cr, fill);
  cairo_fill(cr);
}

// Placeholder "text" lines of mock screens.
void Lines(cairo_t* cr, double x, double y, const std::vector<double>& widths, double gap, Rgb c, double alpha) {
  Source(cr, c, alpha);
  for (size_t i = 0; i < widths.size(); ++i) RoundRect(cr, x, y + i * gap, widths[i], 5, 2.5);
  cairo_fill(cr);
}

void Sparkle(cairo_t* cr, double cx, double cy, double r, Rgb c, double alpha) {
  Source(cr, c, alpha);
  cairo_move_to(cr, cx, cy - r);
  cairo_curve_to(cr, cx + r * 0.15, cy - r * 0.15, cx + r * 0.15, cy - r * 0.15, cx + r, cy);
  cairo_curve_to(cr, cx + r * 0.15, cy + r * 0.15, cx + r * 0.15, cy + r * 0.15, cx, cy + r);
  cairo_curve_to(cr, cx - r * 0.15, cy + r * 0.15, cx - r * 0.15, cy + r * 0.15, cx - r, cy);
  cairo_curve_to(cr, cx - r * 0.15, cy - r * 0.15, cx - r * 0.15, cy - r * 0.15, cx, cy - r);
  cairo_fill(cr);
}

void Check(cairo_t* cr, double cx, double cy, double s, Rgb c, double width) {
  Source(cr, c);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, cx - s * 0.5, cy);
  cairo_line_to(cr, cx - s * 0.12, cy + s * 0.38);
  cairo_line_to(cr, cx + s * 0.55, cy - s * 0.35);
  cairo_stroke(cr);
}

// Slide 1: the product's window, ready to use.
void SlideWelcome(cairo_t* cr) {
  SlideBackdrop(cr, 0);
  const double x = 215, y = 118, w = 220, h = 136;
  Card(cr, x, y, w, h, 10);
  // Title bar in the theme colour.
  cairo_save(cr);
  RoundRect(cr, x, y, w, h, 10);
  cairo_clip(cr);
  auto bar = Linear(x, 0, x + w, 0, Mix(Accent(), kWhite, 0.1), AccentDeep());
  cairo_rectangle(cr, x, y, w, 20);
  cairo_set_source(cr, bar.get());
  cairo_fill(cr);
  cairo_restore(cr);
  for (int i = 0; i < 3; ++i) {
    Circle(cr, x + 12 + i * 9, y + 10, 2.6);
    Source(cr, kWhite, 0.75);
    cairo_fill(cr);
  }
  // Side bar and content.
  cairo_rectangle(cr, x, y + 20, 52, h - 30);
  Source(cr, Tint(0.95));
  cairo_fill(cr);
  Lines(cr, x + 10, y + 32, {32, 26, 30, 22}, 14, Tint(0.55), 0.7);
  cairo_save(cr);
  cairo_translate(cr, x + 66, y + 32);
  Logo(cr, 40);
  cairo_restore(cr);
  Lines(cr, x + 116, y + 38, {86, 60}, 12, Hex(kTheme.ink), 0.18);
  RoundRect(cr, x + 66, y + 84, 140, 38, 6);
  Source(cr, Tint(0.93));
  cairo_fill(cr);
  Lines(cr, x + 76, y + 93, {100, 70}, 12, Accent(), 0.45);
  // Floating cards either side.
  Card(cr, 120, 150, 74, 58, 9);
  Circle(cr, 142, 172, 10);
  Source(cr, Tint(0.8));
  cairo_fill(cr);
  Lines(cr, 158, 167, {26, 18}, 10, Hex(kTheme.ink), 0.16);
  Lines(cr, 132, 192, {50}, 0, Accent(), 0.5);
  Card(cr, 458, 140, 78, 64, 9);
  Badge(cr, 478, 162, 10, Hex(kTheme.success));
  Check(cr, 478, 162, 9, kWhite, 2);
  Lines(cr, 494, 157, {30, 20}, 10, Hex(kTheme.ink), 0.16);
  Lines(cr, 470, 184, {54}, 0, Hex(kTheme.success), 0.45);
  Sparkle(cr, 190, 122, 8, Accent(), 0.55);
  Sparkle(cr, 468, 118, 6, Accent(), 0.4);
  Sparkle(cr, 560, 232, 5, Accent(), 0.35);
  Circle(cr, 98, 226, 4);
  Source(cr, Accent(), 0.3);
  cairo_fill(cr);
}

// A price-tag shape with its eyelet, for the organising slide.
void TagShape(cairo_t* cr, double x, double y, double w, double h, double angle, Rgb fill) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, h * 0.5, 0);
  cairo_line_to(cr, w - 4, 0);
  cairo_arc(cr, w - 4, 4, 4, -kPi / 2, 0);
  cairo_line_to(cr, w, h - 4);
  cairo_arc(cr, w - 4, h - 4, 4, 0, kPi / 2);
  cairo_line_to(cr, h * 0.5, h);
  cairo_line_to(cr, 0, h * 0.5);
  cairo_close_path(cr);
  Source(cr, fill);
  cairo_fill(cr);
  Circle(cr, h * 0.55, h * 0.5, h * 0.14);
  Source(cr, kWhite);
  cairo_fill(cr);
  Lines(cr, h * 0.9, h * 0.5 - 2.5, {w - h * 1.3}, 0, kWhite, 0.75);
  cairo_restore(cr);
}

// Slide 2: organising, notebooks on a shelf between a tag list and a folder tree.
void SlideOrganise(cairo_t* cr) {
  SlideBackdrop(cr, 1);
  struct Book {
    double x, w, h;
    Rgb colour;
  };
  const Book books[] = {
      {246, 52, 110, Mix(Accent(), AccentDeep(), 0.6)}, {304, 58, 128, Accent()}, {368, 48, 100, Tint(0.45)}};
  const double floorY = 252;
  for (const auto& b : books) {
    const double top = floorY - b.h;
    Shadow(
        cr, kSlideW, kSlideH, [=](cairo_t* m) { RoundRect(m, b.x, top, b.w, b.h, 7); }, 5, 3, AccentDeep(), 0.2);
    RoundRect(cr, b.x, top, b.w, b.h, 7);
    auto face = Linear(b.x, 0, b.x + b.w, 0, Mix(b.colour, kWhite, 0.12), b.colour);
    cairo_set_source(cr, face.get());
    cairo_fill(cr);
    // Spine band and label.
    cairo_rectangle(cr, b.x + 8, top, 3, b.h);
    Source(cr, kBlack, 0.08);
    cairo_fill(cr);
    RoundRect(cr, b.x + 16, top + 16, b.w - 24, 20, 3);
    Source(cr, kWhite, 0.85);
    cairo_fill(cr);
    Lines(cr, b.x + 20, top + 23.5, {b.w - 34}, 0, b.colour, 0.6);
  }
  TagShape(cr, 392, 118, 64, 24, 0.35, Hex(kTheme.attention));
  // Tag list on the left.
  Card(cr, 104, 146, 112, 96, 10);
  const Rgb dots[] = {Accent(), Hex(kTheme.success), Hex(kTheme.attention)};
  for (int i = 0; i < 3; ++i) {
    RoundRect(cr, 116, 158 + i * 26, 86 - i * 12, 18, 9);
    Source(cr, Mix(dots[i], kWhite, 0.86));
    cairo_fill(cr);
    Circle(cr, 126, 167 + i * 26, 4);
    Source(cr, dots[i]);
    cairo_fill(cr);
    Lines(cr, 136, 164.5 + i * 26, {54.0 - i * 12}, 0, dots[i], 0.55);
  }
  // Folder tree on the right.
  Card(cr, 448, 140, 100, 100, 10);
  for (int i = 0; i < 4; ++i) {
    const double indent = (i == 0 || i == 3) ? 0 : 14, y = 154 + i * 20;
    RoundRect(cr, 460 + indent, y, 14, 11, 2);
    Source(cr, i == 1 ? Accent() : Tint(0.55));
    cairo_fill(cr);
    Lines(cr, 480 + indent, y + 3, {48 - indent}, 0, Hex(kTheme.ink), i == 1 ? 0.3 : 0.15);
  }
  Sparkle(cr, 230, 124, 7, Accent(), 0.45);
  Sparkle(cr, 566, 124, 5, Accent(), 0.35);
  Circle(cr, 86, 222, 4);
  Source(cr, Accent(), 0.3);
  cairo_fill(cr);
}

// A magnifying glass: ring and handle.
void Magnifier(cairo_t* cr, double cx, double cy, double r, double width, Rgb colour) {
  Source(cr, colour);
  cairo_set_line_width(cr, width);
  Circle(cr, cx, cy, r);
  cairo_stroke(cr);
  cairo_set_line_width(cr, width * 1.25);
  cairo_move_to(cr, cx + r * 0.78, cy + r * 0.78);
  cairo_line_to(cr, cx + r * 1.55, cy + r * 1.55);
  cairo_stroke(cr);
}

// Slide 3: instant search, a search field above a list of results.
void SlideSearch(cairo_t* cr) {
  SlideBackdrop(cr, 2);
  // Search field.
  const double fx = 186, fy = 116, fw = 278, fh = 40;
  Card(cr, fx, fy, fw, fh, fh / 2);
  RoundRect(cr, fx + 0.5, fy + 0.5, fw - 1, fh - 1, fh / 2);
  Source(cr, Accent(), 0.5);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  Magnifier(cr, fx + 24, fy + 18, 7, 2.5, Accent());
  Lines(cr, fx + 44, fy + 17.5, {74}, 0, Hex(kTheme.ink), 0.45);
  cairo_rectangle(cr, fx + 124, fy + 11, 2, 18);
  Source(cr, Accent());
  cairo_fill(cr);
  // Results.
  const double rx = 204, ry = 166, rw = 242, rowH = 28;
  Card(cr, rx, ry, rw, rowH * 3 + 8, 10);
  for (int i = 0; i < 3; ++i) {
    const double y = ry + 4 + i * rowH;
    if (i == 0) {
      RoundRect(cr, rx + 4, y, rw - 8, rowH, 6);
      Source(cr, Tint(0.9));
      cairo_fill(cr);
      RoundRect(cr, rx + 4, y + 6, 3, rowH - 12, 1.5);
      Source(cr, Accent());
      cairo_fill(cr);
    }
    RoundRect(cr, rx + 16, y + 7, 12, 14, 2.5);
    Source(cr, i == 0 ? Accent() : Tint(0.6));
    cairo_fill(cr);
    Lines(cr, rx + 36, y + 7, {i == 0 ? 110.0 : 90.0 - i * 10}, 0, Hex(kTheme.ink), i == 0 ? 0.4 : 0.2);
    Lines(cr, rx + 36, y + 16, {i == 0 ? 150.0 : 130.0 - i * 16}, 0, Hex(kTheme.ink), 0.12);
  }
  // The big glass, and a lightning badge for speed.
  Shadow(
      cr, kSlideW, kSlideH, [](cairo_t* m) { Circle(m, 474, 204, 34); }, 5, 3, AccentDeep(), 0.18);
  Circle(cr, 474, 204, 30);
  Source(cr, kWhite, 0.55);
  cairo_fill(cr);
  Magnifier(cr, 474, 204, 30, 9, Mix(Accent(), AccentDeep(), 0.3));
  Badge(cr, 160, 196, 20, Hex(kTheme.attention));
  Source(cr, kWhite);
  cairo_move_to(cr, 163, 182);
  cairo_line_to(cr, 152, 199);
  cairo_line_to(cr, 160, 199);
  cairo_line_to(cr, 157, 211);
  cairo_line_to(cr, 169, 193);
  cairo_line_to(cr, 161, 193);
  cairo_close_path(cr);
  cairo_fill(cr);
  Sparkle(cr, 488, 124, 7, Accent(), 0.45);
  Sparkle(cr, 120, 140, 5, Accent(), 0.35);
}

// A laptop outline used by the sync slide.
void Laptop(cairo_t* cr, double x, double y, double w, double h) {
  Shadow(
      cr, kSlideW, kSlideH, [=](cairo_t* m) { RoundRect(m, x, y, w, h, 6); }, 5, 3, AccentDeep(), 0.18);
  RoundRect(cr, x, y, w, h, 6);
  Source(cr, Hex(0x3A3650));
  cairo_fill(cr);
  RoundRect(cr, x + 5, y + 5, w - 10, h - 10, 2);
  Source(cr, kWhite);
  cairo_fill(cr);
  Lines(cr, x + 12, y + 14, {w * 0.4, w * 0.55, w * 0.3}, 11, Accent(), 0.45);
  RoundRect(cr, x - 12, y + h, w + 24, 8, 3);
  Source(cr, Hex(0x57526F));
  cairo_fill(cr);
}

// Slide 4: everywhere, a cloud that keeps a laptop and a phone in step.
void SlideSync(cairo_t* cr) {
  SlideBackdrop(cr, 3);
  auto cloud = [](cairo_t* c) {
    const double cx = 325, cy = 176;
    cairo_new_sub_path(c);
    cairo_move_to(c, cx - 70, cy + 36);
    cairo_arc(c, cx - 62, cy + 8, 28, kPi * 0.6, kPi * 1.45);
    cairo_arc(c, cx - 14, cy - 16, 42, kPi * 1.08, kPi * 1.85);
    cairo_arc(c, cx + 46, cy + 4, 32, kPi * 1.3, kPi * 0.4);
    cairo_close_path(c);
  };
  Shadow(cr, kSlideW, kSlideH, cloud, 6, 4, AccentDeep(), 0.28);
  cloud(cr);
  auto face = Linear(260, 130, 390, 220, Mix(Accent(), kWhite, 0.2), AccentDeep());
  cairo_set_source(cr, face.get());
  cairo_fill(cr);
  // Up and down arrows inside the cloud.
  Source(cr, kWhite);
  cairo_set_line_width(cr, 5);
  cairo_move_to(cr, 310, 200);
  cairo_line_to(cr, 310, 166);
  cairo_move_to(cr, 298, 178);
  cairo_line_to(cr, 310, 166);
  cairo_line_to(cr, 322, 178);
  cairo_move_to(cr, 340, 160);
  cairo_line_to(cr, 340, 194);
  cairo_move_to(cr, 328, 182);
  cairo_line_to(cr, 340, 194);
  cairo_line_to(cr, 352, 182);
  cairo_stroke(cr);
  // Dashed links to the devices.
  const double dash[] = {2, 7};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_set_line_width(cr, 2.5);
  Source(cr, Accent(), 0.55);
  cairo_move_to(cr, 252, 196);
  cairo_curve_to(cr, 232, 200, 214, 196, 200, 186);
  cairo_move_to(cr, 396, 196);
  cairo_curve_to(cr, 420, 202, 440, 196, 452, 184);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  Laptop(cr, 116, 168, 96, 64);
  // Phone.
  Shadow(
      cr, kSlideW, kSlideH, [](cairo_t* m) { RoundRect(m, 452, 150, 48, 90, 9); }, 5, 3, AccentDeep(), 0.18);
  RoundRect(cr, 452, 150, 48, 90, 9);
  Source(cr, Hex(0x3A3650));
  cairo_fill(cr);
  RoundRect(cr, 456, 158, 40, 72, 4);
  Source(cr, kWhite);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_translate(cr, 466, 166);
  Logo(cr, 20);
  cairo_restore(cr);
  Lines(cr, 462, 194, {28, 22, 26}, 10, Accent(), 0.4);
  Badge(cr, 214, 168, 10, Hex(kTheme.success));
  Check(cr, 214, 168, 9, kWhite, 2);
  Badge(cr, 502, 150, 10, Hex(kTheme.success));
  Check(cr, 502, 150, 9, kWhite, 2);
  Sparkle(cr, 406, 126, 7, Accent(), 0.45);
  Sparkle(cr, 236, 124, 5, Accent(), 0.35);
}

void DrawSlides(Output& out) {
  const std::function<void(cairo_t*)> slides[] = {SlideWelcome, SlideOrganise, SlideSearch, SlideSync};
  for (int i = 0; i < 4; ++i) {
    Canvas c(kSlideW, kSlideH);
    slides[i](c.cr());
    // Fade the foot of the picture into the white page below it, so no seam shows
    // between the slideshow and the progress bar.
    auto fade = Linear(0, 258, 0, kSlideH, kWhite, kWhite, 0.0, 1.0);
    cairo_rectangle(c.cr(), 0, 258, kSlideW, kSlideH - 258);
    cairo_set_source(c.cr(), fade.get());
    cairo_fill(c.cr());
    out.Png(c, Img("anima/" + std::to_string(i + 1) + ".png"));
  }
}

// ---- Splash window: a card, the product mark and a spinning comet around it ---------------

constexpr int kSplash = 320;
constexpr double kOrbitX = 160, kOrbitY = 128, kOrbitR = 44;  // around the 64 px mark at 128,96

void DrawSplash(Output& out) {
  {
    Canvas c(kSplash, kSplash);
    cairo_t* cr = c.cr();
    auto card = [](cairo_t* m) { RoundRect(m, 14, 12, kSplash - 28, kSplash - 28, 22); };
    Shadow(cr, kSplash, kSplash, card, 6, 3, Hex(0x1B1530), 0.22);
    card(cr);
    auto wash = Linear(0, 12, 0, kSplash - 16, Tint(0.90), kWhite);
    cairo_set_source(cr, wash.get());
    cairo_fill(cr);
    cairo_save(cr);
    card(cr);
    cairo_clip(cr);
    Circle(cr, 20, 40, 70);
    Source(cr, Accent(), 0.06);
    cairo_fill(cr);
    Circle(cr, 300, 290, 60);
    Source(cr, Accent(), 0.05);
    cairo_fill(cr);
    cairo_restore(cr);
    // The comet's track.
    cairo_set_line_width(cr, 4);
    Circle(cr, kOrbitX, kOrbitY, kOrbitR);
    Source(cr, Tint(0.82));
    cairo_stroke(cr);
    Text(cr, kTheme.brand, Font("Bold", 10), kSplash / 2.0, 272, Hex(kTheme.muted), 0.8, 3);
    out.Png(c, Img("waiting.png"));
  }
  // 21 frames: one full turn of the comet, so the loop has no seam.
  const int frames = 21;
  for (int f = 0; f < frames; ++f) {
    Canvas c(kSplash, kSplash);
    cairo_t* cr = c.cr();
    const double head = -kPi / 2 + 2 * kPi * f / frames;
    const int segments = 24;
    const double tail = kPi * 0.75;
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (int s = 0; s < segments; ++s) {
      double a0 = head - tail + tail * s / segments, a1 = head - tail + tail * (s + 1) / segments + 0.01;
      double t = (s + 1.0) / segments;
      cairo_new_path(cr);
      cairo_arc(cr, kOrbitX, kOrbitY, kOrbitR, a0, a1);
      Source(cr, Mix(Tint(0.4), Accent(), t), t * t);
      cairo_stroke(cr);
    }
    Circle(cr, kOrbitX + kOrbitR * std::cos(head), kOrbitY + kOrbitR * std::sin(head), 4.5);
    Source(cr, Accent());
    cairo_fill(cr);
    char name[32];
    std::snprintf(name, sizeof name, "gif/bg%02d.png", f);
    out.Png(c, Img(name));
  }
}

void DrawAllAtOneScale(Output& out) {
  DrawLogos(out);
  SetupBackground(out, Img("backgroud.png"), false);
  SetupBackground(out, Img("backgroud_complete.png"), true);
  PanelBackground(out);
  MessageBackground(out);
  DrawButtons(out);
  DrawCheckBoxes(out);
  DrawCombo(out);
  DrawProgress(out);
  DrawOptionDots(out);
  DrawIcons(out);
  DrawScrollbar(out);
  DrawSlides(out);
  DrawSplash(out);
}

void DrawAll(Output& out) {
  for (int scale : {1, 2}) {
    gPictureScale = scale;
    DrawAllAtOneScale(out);
  }
  gPictureScale = 1;
}

// Share of pixels that differ noticeably between two PNG files; negative when the files
// cannot be compared (missing, unreadable, other size). Glyph rasterising differs a little
// between font versions, so the check tolerates a small share.
double PngDifference(const std::filesystem::path& a, const std::filesystem::path& b) {
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  double result = -1;
  if (cairo_surface_status(sa) == CAIRO_STATUS_SUCCESS && cairo_surface_status(sb) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_format(sa) == cairo_image_surface_get_format(sb) &&
      cairo_image_surface_get_width(sa) == cairo_image_surface_get_width(sb) &&
      cairo_image_surface_get_height(sa) == cairo_image_surface_get_height(sb)) {
    const int w = cairo_image_surface_get_width(sa), h = cairo_image_surface_get_height(sa);
    const int bpp = 4;  // ARGB32 or RGB24, both one 32-bit word per pixel
    long differing = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* ra = cairo_image_surface_get_data(sa) + y * cairo_image_surface_get_stride(sa);
      const uint8_t* rb = cairo_image_surface_get_data(sb) + y * cairo_image_surface_get_stride(sb);
      for (int x = 0; x < w * bpp; x += bpp) {
        bool differs = false;
        for (int ch = 0; ch < bpp; ++ch) differs |= std::abs(ra[x + ch] - rb[x + ch]) > 24;
        differing += differs;
      }
    }
    result = static_cast<double>(differing) / (static_cast<double>(w) * h);
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return result;
}

bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::string da((std::istreambuf_iterator<char>(fa)), {}), db((std::istreambuf_iterator<char>(fb)), {});
  return da == db;
}

// Draws everything into a scratch folder and compares it with the pictures in `skin`:
// every picture present with its size, and none committed that the generator no longer makes.
int Check(const std::filesystem::path& skin) {
  std::string pattern = (std::filesystem::temp_directory_path() / "skin-art-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "skin-art: cannot make a scratch folder\n");
    return 1;
  }
  const std::filesystem::path scratch = pattern;
  Output out{scratch, {}, false};
  DrawAll(out);
  int problems = out.failed ? 1 : 0;
  for (const auto& [rel, size] : out.written) {
    const auto committed = skin / rel;
    if (!std::filesystem::exists(committed)) {
      std::printf("missing: %s (run skin-art on the skin folder)\n", rel.c_str());
      ++problems;
    } else if (committed.extension() == ".png") {
      double diff = PngDifference(scratch / rel, committed);
      if (diff < 0 || diff > 0.01) {
        std::printf(
            "stale: %s (%s)\n", rel.c_str(),
            diff < 0 ? "other size or unreadable" : (std::to_string(diff * 100) + "% of pixels differ").c_str());
        ++problems;
      }
    } else if (!SameBytes(scratch / rel, committed)) {
      std::printf("stale: %s\n", rel.c_str());
      ++problems;
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(skin / kImageDir, ec)) {
    if (!entry.is_regular_file()) continue;
    const auto rel = std::filesystem::relative(entry.path(), skin).generic_string();
    if (std::none_of(out.written.begin(), out.written.end(), [&](const auto& w) { return w.first == rel; })) {
      std::printf("not made by skin-art: %s\n", rel.c_str());
      ++problems;
    }
  }
  std::filesystem::remove_all(scratch, ec);
  std::printf("skin-art: %zu pictures checked, %d problem(s)\n", out.written.size(), problems);
  return problems ? 1 : 0;
}

}  // namespace

// Font maps and caches live for the whole process; give them back at exit so leak checkers
// (the sanitizer builds run this tool in the tests) see a clean exit.
int ReleaseFontCaches(int code) {
  pango_cairo_font_map_set_default(nullptr);
  cairo_debug_reset_static_data();
  FcFini();
  return code;
}

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 3 && first == "--check") return ReleaseFontCaches(Check(argv[2]));
  if (argc != 2 || first == "--help") {
    std::fprintf(stderr,
                 "usage: %s <skin-folder>          draw every picture into <skin-folder>/%s/\n"
                 "       %s --check <skin-folder>  compare the pictures there with what would be drawn\n",
                 argv[0], kImageDir, argv[0]);
    return first == "--help" ? 0 : 2;
  }
  Output out{argv[1], {}, false};
  DrawAll(out);
  uintmax_t total = 0;
  for (const auto& [rel, size] : out.written) total += size;
  std::printf("skin-art: %zu pictures, %ju bytes in %s\n", out.written.size(), total, out.root.c_str());
  return ReleaseFontCaches(out.failed ? 1 : 0);
}
