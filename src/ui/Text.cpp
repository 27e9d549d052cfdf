/*
 * Turns a control's text into a pango layout that can be measured, hit-tested and drawn.
 * LayoutText runs the source through ParseMarkup or PlainText, both of which yield plain text plus
 * byte ranges, then maps those ranges to pango attributes with fonts looked up in a FontTable.
 * Every range is a byte offset into the resolved text, not into the tagged source, and pango
 * indexes its text the same way. The finished TextLayout carries its own box and vertical offset,
 * and drawing, link hits and range boxes all start from these two, so what is clicked matches what
 * is drawn.
 */
#include "ui/Text.h"

#include <cstring>

#include "ui/Attr.h"

namespace ui {

// Replaces any font already stored under the id. The latest call with isDefault picks the default;
// a call without it leaves the earlier default in place, even when it redefines that same id.
void FontTable::Set(int id, FontSpec fontSpec, bool isDefault) {
  fonts_[id] = std::move(fontSpec);
  if (isDefault) defaultId_ = id;
}

// Falls back in steps: the id itself, the default font, the font with the lowest id, and last a
// built-in FontSpec (Sans, 12 pixels). The result is therefore a valid reference even for an empty
// table. It points into the map, so a later Set or Merge on that id changes what the reference
// shows.
const FontSpec& FontTable::Get(int id) const {
  static const FontSpec fallback;
  if (auto it = fonts_.find(id); it != fonts_.end()) return it->second;
  if (auto it = fonts_.find(defaultId_); it != fonts_.end()) return it->second;
  if (!fonts_.empty()) return fonts_.begin()->second;
  return fallback;
}

FontDescPtr FontTable::Describe(int id) const {
  const FontSpec& f = Get(id);
  FontDescPtr d(pango_font_description_new());
  // fontconfig substitutes installed faces for the Windows names and falls back per
  // character, so CJK, Arabic, Devanagari and Thai texts find glyphs.
  pango_font_description_set_family(d.get(), (f.face + ",Noto Sans,DejaVu Sans,Noto Sans CJK SC").c_str());
  // An absolute size is in pango units per pixel and ignores the context's resolution: 12 pixels
  // become 12 * 1024 = 12288.
  pango_font_description_set_absolute_size(d.get(), f.size * PANGO_SCALE);
  pango_font_description_set_weight(d.get(), f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d.get(), f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// On a shared id the other table wins. Its default replaces this one only if it has one, so
// merging a table without a default keeps the current choice.
void FontTable::Merge(const FontTable& other) {
  for (auto& [id, fontSpec] : other.fonts_) fonts_[id] = fontSpec;
  if (other.defaultId_ >= 0) defaultId_ = other.defaultId_;
}

// Letter case is ignored but spaces are not trimmed. An unknown word gives nullopt, so the caller
// can reject the value and keep its old alignment.
std::optional<HAlign> ParseHAlign(std::string_view text) {
  std::string v = ToLower(text);
  if (v == "left") return HAlign::LEFT;
  if (v == "center" || v == "centre") return HAlign::CENTER;
  if (v == "right") return HAlign::RIGHT;
  return std::nullopt;
}

std::optional<VAlign> ParseVAlign(std::string_view text) {
  std::string v = ToLower(text);
  if (v == "top") return VAlign::TOP;
  if (v == "center" || v == "vcenter" || v == "centre") return VAlign::CENTER;
  if (v == "bottom") return VAlign::BOTTOM;
  return std::nullopt;
}

// Braces stay ordinary characters here, and the empty span and link lists let LayoutText treat
// plain and tagged text alike.
FormattedText PlainText(std::string_view source) { return FormattedText{std::string(source), {}, {}}; }

// Turns "a{b" into "a{{b", which ParseMarkup reads back as "a{b". A "}" needs no doubling, because
// outside a tag the parser takes it as text.
std::string EscapeInlineText(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '{') out.push_back('{');
  }
  return out;
}

// Works in one pass, copying text to the output and keeping a list of open tags with the output
// offset where each began. A closer turns its entry into a finished span or link: "{b}Hi{/b}"
// gives the text "Hi" and a BOLD span 0 to 2. Malformed input never fails; it ends up as text or
// is dropped.
FormattedText ParseMarkup(std::string_view src) {
  FormattedText out;
  struct Open {
    std::string tag;
    size_t start;
    TextSpan span;
    std::string linkValue;
    bool inert = false;  // an opener whose argument did not read: it only balances its closer
  };
  std::vector<Open> open;
  size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    if (c != '{') {
      out.text.push_back(c);
      ++i;
      continue;
    }
    // Must come before the search for "}", or the second brace of an escaped pair would be read as
    // the start of a tag's body.
    if (i + 1 < src.size() && src[i + 1] == '{') {
      out.text.push_back('{');
      i += 2;
      continue;
    }
    size_t close = src.find('}', i);
    if (close == std::string_view::npos) {  // a lone brace is text
      out.text.append(src.substr(i));
      break;
    }
    std::string_view body = src.substr(i + 1, close - i - 1);
    i = close + 1;
    bool closing = !body.empty() && body[0] == '/';
    if (closing) body.remove_prefix(1);
    size_t sp = body.find(' ');
    std::string tag = ToLower(body.substr(0, sp));
    std::string_view arg = sp == std::string_view::npos ? std::string_view{} : body.substr(sp + 1);
    while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
    size_t here = out.text.size();
    if (closing) {
      // Searches from the innermost opener and removes just the match, so tags may overlap:
      // "{b}{i}x{/b}y{/i}" makes bold 0 to 1 and italic 0 to 2.
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->tag != tag) continue;
        // An inert opener uses up its closer without making a span. Otherwise, in "{f 1}a{f
        // ?}b{/f}c{/f}", the first closer would end font 1 after "b" instead of after "c".
        if (it->inert) {
        } else if (tag == "a") {
          // A colour inside the link can already be closed, and then it is among the spans, or
          // still be open, and then it is in the open list. Both are checked, since LayoutText
          // skips the link colours when either is found.
          bool colored = false;
          for (auto& s : out.spans)
            if (s.kind == TextSpan::COLOR && s.start >= it->start && s.start < here) colored = true;
          for (auto& o : open)
            if (o.tag == "c" && o.start >= it->start) colored = true;
          // A link without an argument uses its shown text as its value: "{a}readme{/a}" yields
          // "readme". Links are recorded even when their range is empty, unlike spans, so they
          // still count in the link indexes.
          std::string value = it->linkValue.empty() ? out.text.substr(it->start, here - it->start) : it->linkValue;
          out.links.push_back({it->start, here, value, colored});
        } else if (here > it->start) {
          TextSpan s = it->span;
          s.start = it->start;
          s.end = here;
          out.spans.push_back(s);
        }
        // Converts the reverse iterator to a forward one on the same element, as plain base()
        // would point one past it. Erasing invalidates the iterators, hence the break right after.
        open.erase(std::next(it).base());
        break;
      }
      continue;  // a closer without an opener is dropped
    }
    TextSpan span{TextSpan::FONT};
    if (tag == "n") {
      out.text.push_back('\n');
      continue;
    }
    if (tag == "p") {  // paragraph: a half-height empty line between two lines
      out.text += "\n";
      // The zero-width space gives the otherwise empty line a character to scale. It takes three
      // bytes, so for "a{p}b" the span runs from 2 to 6 and "b" sits at byte 6.
      size_t s = out.text.size();
      out.text += "\u200B\n";
      out.spans.push_back({TextSpan::SCALE_HALF, s, out.text.size(), 0, {}});
      continue;
    }
    if (tag == "x") {
      // A space wider than any window is a typo; keep the pango units in range.
      int px = std::clamp(ParseInt(arg).value_or(0), 0, 4096);
      size_t s = out.text.size();
      out.text += "\uFFFC";
      out.spans.push_back({TextSpan::SPACE, s, out.text.size(), px, {}});
      continue;
    }
    if (tag == "f") {
      auto id = ParseInt(arg);
      if (!id) {
        open.push_back({tag, here, span, {}, true});
        continue;
      }
      span = {TextSpan::FONT, 0, 0, *id, {}};
    } else if (tag == "c") {
      auto col = ParseColor(arg);
      if (!col) {
        open.push_back({tag, here, span, {}, true});
        continue;
      }
      span = {TextSpan::COLOR, 0, 0, 0, *col};
    } else if (tag == "b") {
      span.kind = TextSpan::BOLD;
    } else if (tag == "i") {
      span.kind = TextSpan::ITALIC;
    } else if (tag == "u") {
      span.kind = TextSpan::UNDERLINE;
    } else if (tag == "s") {
      span.kind = TextSpan::STRIKE;
    } else if (tag == "a") {
      open.push_back({tag, here, span, std::string(arg)});
      continue;
    } else {
      // The text after the tag is kept, and a matching closer later finds no opener and is dropped
      // as well.
      continue;  // unknown tag: dropped
    }
    open.push_back({tag, here, span, {}});
  }
  // Tags still open end with the text.
  size_t end = out.text.size();
  for (auto& o : open) {
    if (o.inert) {
    } else if (o.tag == "a") {
      std::string value = o.linkValue.empty() ? out.text.substr(o.start) : o.linkValue;
      out.links.push_back({o.start, end, value, false});
    } else if (end > o.start) {
      TextSpan s = o.span;
      s.start = o.start;
      s.end = end;
      out.spans.push_back(s);
    }
  }
  return out;
}

// Built on first use and kept for the life of the program. The static pointer owns the context, so
// callers must not unref it. Pango copies the font options, which is why they can be destroyed
// right away.
PangoContext* SharedPangoContext() {
  static PangoContextPtr ctx = [] {
    PangoContextPtr c(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
    pango_cairo_context_set_font_options(c.get(), opts);
    cairo_font_options_destroy(opts);
    pango_cairo_context_set_resolution(c.get(), 96);
    return c;
  }();
  return ctx.get();
}

namespace {
// The same settings with right-to-left paragraphs.
PangoContext* RightToLeftPangoContext() {
  // The base direction belongs to the context, not to a layout, so a second context is needed:
  // setting it on the shared one would turn the left-to-right texts too. The font options are
  // taken from the shared context so that glyphs render alike in both.
  static PangoContextPtr ctx = [] {
    PangoContextPtr c(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    pango_cairo_context_set_font_options(c.get(), pango_cairo_context_get_font_options(SharedPangoContext()));
    pango_cairo_context_set_resolution(c.get(), 96);
    pango_context_set_base_dir(c.get(), PANGO_DIRECTION_RTL);
    return c;
  }();
  return ctx.get();
}
}  // namespace

namespace {

// Scales a channel from 0 to 1 onto pango's 16 bits: 1.0 gives 65535 and 0.5 gives 32767.
guint16 Chan(double v) { return static_cast<guint16>(v * 65535.0); }

// Pango keeps opacity apart from the colour, so each colour takes two attributes over the same
// range. With `before` they go ahead of others that start at the same byte, which lets those
// override them.
void AddColor(PangoAttrList* list, size_t s, size_t e, Color c, bool before) {
  PangoAttribute* fg = pango_attr_foreground_new(Chan(c.R()), Chan(c.G()), Chan(c.B()));
  fg->start_index = static_cast<guint>(s);
  fg->end_index = static_cast<guint>(e);
  before ? pango_attr_list_insert_before(list, fg) : pango_attr_list_insert(list, fg);
  PangoAttribute* alpha = pango_attr_foreground_alpha_new(Chan(c.A()));
  alpha->start_index = static_cast<guint>(s);
  alpha->end_index = static_cast<guint>(e);
  before ? pango_attr_list_insert_before(list, alpha) : pango_attr_list_insert(list, alpha);
}

// The range has to be set before the insert, because the list is ordered by start index. The list
// then owns the attribute.
void Insert(PangoAttrList* list, PangoAttribute* a, size_t s, size_t e) {
  a->start_index = static_cast<guint>(s);
  a->end_index = static_cast<guint>(e);
  pango_attr_list_insert(list, a);
}

}  // namespace

// The order of steps matters: text, font and attributes first, then the width, and only then the
// measuring, since each of the earlier ones can change the height. The box in the result may be
// shifted from the one passed in.
TextLayout LayoutText(const FontTable& fonts, std::string_view text, const TextStyle& style, const Rect& box) {
  TextLayout out;
  out.box = box;
  out.formatted = style.markup ? ParseMarkup(text) : PlainText(text);
  out.layout.reset(pango_layout_new(style.rtl ? RightToLeftPangoContext() : SharedPangoContext()));
  PangoLayout* layout = out.layout.get();
  // Every paragraph takes the window's direction, whatever its first letter: an Arabic
  // entry among Latin ones aligns as they do, and alignment means the same everywhere.
  pango_layout_set_auto_dir(layout, FALSE);
  pango_layout_set_text(layout, out.formatted.text.c_str(), static_cast<int>(out.formatted.text.size()));
  FontDescPtr base = fonts.Describe(style.font);
  pango_layout_set_font_description(layout, base.get());

  AttrListPtr attrs(pango_attr_list_new());
  PangoAttrList* list = attrs.get();
  // The base colour covers the whole text and goes in first, so link colours and colour tags
  // starting at byte 0 still win.
  AddColor(list, 0, out.formatted.text.size(), style.color, true);
  // A pango font description has no underline, so a FontSpec's underline needs an attribute of its
  // own.
  if (fonts.Get(style.font).underline)
    Insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, out.formatted.text.size());
  for (size_t li = 0; li < out.formatted.links.size(); ++li) {
    const TextLink& link = out.formatted.links[li];
    // Links that contain a colour tag keep that colour, also while hovered. A hoverLink of -1
    // matches no index, so the links then get the normal link colour.
    if (!link.hasColor)
      AddColor(list, link.start, link.end,
               static_cast<int>(li) == style.hoverLink ? style.linkHoverColor : style.linkColor, false);
  }
  for (const TextSpan& s : out.formatted.spans) {
    switch (s.kind) {
      case TextSpan::FONT: {
        FontDescPtr d = fonts.Describe(s.value);
        Insert(list, pango_attr_font_desc_new(d.get()), s.start, s.end);
        // NONE is set explicitly: without it, a font that is not underlined would inherit the
        // underline of the control's base font.
        Insert(list,
               pango_attr_underline_new(fonts.Get(s.value).underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE),
               s.start, s.end);
        break;
      }
      case TextSpan::COLOR: AddColor(list, s.start, s.end, s.color, false); break;
      case TextSpan::BOLD: Insert(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), s.start, s.end); break;
      case TextSpan::ITALIC: Insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), s.start, s.end); break;
      case TextSpan::STRIKE: Insert(list, pango_attr_strikethrough_new(TRUE), s.start, s.end); break;
      case TextSpan::SCALE_HALF: Insert(list, pango_attr_scale_new(0.5), s.start, s.end); break;
      case TextSpan::SPACE: {
        // The shape is one pango unit high, so the space widens the line without making it taller.
        // Ten pixels give a width of 10240 units.
        PangoRectangle r{0, 0, s.value * PANGO_SCALE, 1};
        Insert(list, pango_attr_shape_new(&r, &r), s.start, s.end);
        break;
      }
      case TextSpan::UNDERLINE: break;  // applied last so it wins over a font's own style
    }
  }
  // A separate pass because spans are stored in closing order. In "{f 2}{u}x{/u}{/f}" the
  // underline closes first, and in a single pass the font's NONE would be inserted after it and
  // cancel it.
  for (const TextSpan& s : out.formatted.spans)
    if (s.kind == TextSpan::UNDERLINE) Insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), s.start, s.end);
  pango_layout_set_attributes(layout, list);

  // Wrapping takes precedence when ellipsis is set as well. The minimum of one pixel matters
  // because pango reads a negative width as no limit, which would switch wrapping off for a box
  // with no room.
  if (style.wrap) {
    pango_layout_set_width(layout, std::max(1, box.Width()) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else if (style.ellipsis) {
    pango_layout_set_width(layout, std::max(1, box.Width()) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  } else {
    // Without a width the lines break only where the text itself has line breaks.
    pango_layout_set_width(layout, -1);
  }
  // Pango aligns lines within the layout's width, so this applies only when one is set. Otherwise
  // the box is moved further down instead.
  if (style.wrap || style.ellipsis) {
    pango_layout_set_alignment(layout, style.align == HAlign::CENTER  ? PANGO_ALIGN_CENTER
                                       : style.align == HAlign::RIGHT ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT);
  }
  // Text taller than the box gets a negative offset: 30 pixels in a box of 20 give -5 when centred
  // and -10 at the bottom, so the overflow goes up as well as down, or only up.
  int h = out.Height();
  if (style.valign == VAlign::CENTER) out.offsetY = (box.Height() - h) / 2;
  else if (style.valign == VAlign::BOTTOM) out.offsetY = box.Height() - h;
  // With no layout width, the box itself is moved to align the text. Text 140 wide centred in a
  // box of 100 moves by -20 and sticks out equally on both sides.
  if (!style.wrap && !style.ellipsis) {
    int w = out.Width();
    int dx = style.align == HAlign::CENTER ? (box.Width() - w) / 2 : style.align == HAlign::RIGHT ? box.Width() - w : 0;
    out.box = out.box.Offset(dx, 0);
  }
  return out;
}

int TextLayout::Width() const {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
  return logical.width;
}

int TextLayout::Height() const {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
  return logical.height;
}

int TextLayout::UnknownGlyphs() const { return pango_layout_get_unknown_glyphs_count(layout.get()); }

// Undoes the placement done by Draw to get layout coordinates, then compares pango's byte index
// with the link ranges. `trailing` is ignored, so both halves of a character count as the
// character. If ranges overlap, the first link wins.
int TextLayout::LinkAt(Point p) const {
  if (formatted.links.empty()) return -1;
  int x = p.x - box.left, y = p.y - box.top - offsetY;
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
  if (y < logical.y || y >= logical.y + logical.height) return -1;
  int index = 0, trailing = 0;
  if (!pango_layout_xy_to_index(layout.get(), x * PANGO_SCALE, y * PANGO_SCALE, &index, &trailing)) return -1;
  for (size_t i = 0; i < formatted.links.size(); ++i)
    if (static_cast<size_t>(index) >= formatted.links[i].start && static_cast<size_t>(index) < formatted.links[i].end)
      return static_cast<int>(i);
  return -1;
}

// Walks the layout line by line and cuts the byte range to each line. A range that wraps yields
// several boxes from top to bottom, and an empty one yields none.
std::vector<Rect> TextLayout::RangeBoxes(size_t start, size_t end) const {
  std::vector<Rect> boxes;
  const int x0 = box.left, y0 = box.top + offsetY;
  PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    // Only the part of the range on this line (a wider range would stretch to the
    // layout's edges).
    const int from = std::max(static_cast<int>(start), line->start_index);
    const int to = std::min(static_cast<int>(end), line->start_index + line->length);
    // In a do-while, continue jumps to the condition, so the iterator still moves on to the next
    // line.
    if (from >= to) continue;
    int* ranges = nullptr;
    int count = 0;
    pango_layout_line_get_x_ranges(line, from, to, &ranges, &count);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    if (count > 0) {
      // Text of mixed direction can split a range into several pieces on one line. `ranges` holds
      // a left and right pair for each, and they are merged into one box from the leftmost to the
      // rightmost edge.
      int left = ranges[0], right = ranges[1];
      for (int i = 1; i < count; ++i) {
        left = std::min(left, ranges[2 * i]);
        right = std::max(right, ranges[2 * i + 1]);
      }
      // Rounds outwards so that partly covered pixels are included: 1500 units become 1 as a left
      // edge and 2 as a right edge.
      boxes.push_back(Rect{x0 + PANGO_PIXELS_FLOOR(left), y0 + PANGO_PIXELS_FLOOR(logical.y),
                           x0 + PANGO_PIXELS_CEIL(right), y0 + PANGO_PIXELS_CEIL(logical.y + logical.height)});
    }
    g_free(ranges);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return boxes;
}

// Adds the logical origin because pango's alignment moves the text inside the layout: text 40 wide
// centred in a width of 100 starts at x 30, and the box starts there too.
Rect TextLayout::DrawnBox() const {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
  const int x = box.left + logical.x, y = box.top + offsetY + logical.y;
  return Rect{x, y, x + logical.width, y + logical.height};
}

// Does not clip. Text larger than its box is drawn past it unless the caller has set a clip, as
// TextControl::PaintContent does.
void TextLayout::Draw(cairo_t* cr) const {
  cairo_save(cr);
  cairo_move_to(cr, box.left, box.top + offsetY);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace ui
