/*
 * Gives a control a styled text, with links that can be hovered, clicked or followed from the
 * keyboard. Attributes and setters fill style_, EffectiveStyle combines it with the window's
 * colours, the direction and the hovered link, and MakeLayout turns the result into a TextLayout.
 * Painting, hit tests, link boxes and the overflow check all go through MakeLayout, so they agree
 * on where the text is. Layouts are not kept: each call parses and lays out the current text
 * again. Link indexes follow the order of ParseMarkup's list and are valid only for the text they
 * were taken from.
 */
#include "ui/TextControl.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "ui/Window.h"

namespace ui {

AttrResult TextControl::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "font") UI_READ(ParseInt, style_.font);
  // The flag is needed because the style's colour starts as black: without it, a black chosen on
  // purpose would look like no choice and give way to the window's default. A bad value leaves
  // both as they were.
  if (name == "textcolor") {
    auto c = ParseColor(value);
    if (!c) return AttrResult::BAD_VALUE;
    style_.color = *c;
    hasTextColor_ = true;
    return AttrResult::OK;
  }
  if (name == "disabledtextcolor") {
    auto c = ParseColor(value);
    if (!c) return AttrResult::BAD_VALUE;
    disabledTextColor_ = *c;
    return AttrResult::OK;
  }
  if (name == "align") UI_READ(ParseHAlign, style_.align);
  if (name == "valign") {
    auto v = ParseVAlign(value);
    if (!v) return AttrResult::BAD_VALUE;
    style_.valign = *v;
    // From here on the alignment no longer follows wrapping; see EffectiveStyle.
    explicitValign_ = true;
    return AttrResult::OK;
  }
  if (name == "wordwrap" || name == "multiline") UI_READ(ParseBool, style_.wrap);
  if (name == "endellipsis") UI_READ(ParseBool, style_.ellipsis);
  if (name == "textpadding") UI_READ(ParseRect, textPadding_);
  if (name == "markup" || name == "showhtml") UI_READ(ParseBool, style_.markup);
  return Control::SetAttribute(name, value);
}

void TextControl::SetTextColor(Color c) {
  style_.color = c;
  hasTextColor_ = true;
  Invalidate();
}

// A disabled control uses its own disabled colour, then the window's, and either one beats an
// explicit text colour. When it has neither, it falls through to the normal colours. Without a
// window, the style's colour is the last resort.
Color TextControl::CurrentTextColor() const {
  if (!IsEnabled()) {
    if (disabledTextColor_) return *disabledTextColor_;
    if (GetWindow()) return GetWindow()->Skin().disabledFontColor;
  }
  if (!hasTextColor_ && GetWindow()) return GetWindow()->Skin().defaultFontColor;
  return style_.color;
}

Rect TextControl::TextBox() const {
  if (!MirrorsText()) return Pos().Deflate(textPadding_);
  // Swaps the left and right padding so that it stays on the same side of the reading direction:
  // 10 on the left and 2 on the right put 10 at the right edge, where right-to-left text begins.
  return Pos().Deflate(Rect{textPadding_.right, textPadding_.top, textPadding_.left, textPadding_.bottom});
}

bool TextControl::MirrorsText() const { return IsRightToLeft(); }

// Works on a copy, so style_ keeps the values as they were set and the mirroring is not applied
// twice when this runs again.
TextStyle TextControl::EffectiveStyle() const {
  TextStyle s = style_;
  if (MirrorsText()) {
    s.rtl = true;
    if (s.align == HAlign::LEFT) s.align = HAlign::RIGHT;
    else if (s.align == HAlign::RIGHT) s.align = HAlign::LEFT;
  }
  s.color = CurrentTextColor();
  // Unless an alignment was fixed, wrapped text starts at the top and unwrapped text is centred
  // vertically.
  if (!explicitValign_) s.valign = s.wrap ? VAlign::TOP : VAlign::CENTER;
  if (GetWindow()) {
    s.linkColor = GetWindow()->Skin().linkColor;
    // Without a hover colour in the window, links keep their normal colour while hovered.
    s.linkHoverColor = GetWindow()->Skin().hasLinkHoverColor ? GetWindow()->Skin().linkHoverColor : s.linkColor;
  }
  s.hoverLink = hoverLink_;
  return s;
}

// Outside a window the empty table makes every font lookup end at FontTable's built-in fallback,
// so the text can still be measured.
TextLayout TextControl::MakeLayout() const {
  static const FontTable empty;
  return LayoutText(GetWindow() ? GetWindow()->Fonts() : empty, Text(), EffectiveStyle(), TextBox());
}

void TextControl::PaintContent(cairo_t* cr) {
  if (Text().empty()) return;
  Rect box = TextBox();
  if (box.IsEmpty()) return;
  TextLayout layout = MakeLayout();
  // Clips to the text box because TextLayout::Draw does not, and text that is too large would
  // cover the padding and the neighbours. The restore removes the clip again.
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  cairo_clip(cr);
  layout.Draw(cr);
  cairo_restore(cr);
}

std::vector<TextLink> TextControl::Links() const {
  if (!style_.markup) return {};
  return ParseMarkup(Text()).links;
}

// Gives the box of the link's first character rather than of the whole link, so its middle hits
// the link even when the text wraps. Each side is at least one pixel.
std::optional<Rect> TextControl::LinkBox(size_t index) const {
  if (!style_.markup || Text().empty()) return std::nullopt;
  TextLayout layout = MakeLayout();
  if (index >= layout.formatted.links.size()) return std::nullopt;
  const TextLink& link = layout.formatted.links[index];
  PangoRectangle pos;
  // Middle of the link's first character, which is on the link's first line.
  pango_layout_index_to_pos(layout.layout.get(), static_cast<int>(link.start), &pos);
  int x = layout.box.left + pos.x / PANGO_SCALE, y = layout.box.top + layout.offsetY + pos.y / PANGO_SCALE;
  return Rect{x, y, x + std::max(1, pos.width / PANGO_SCALE), y + std::max(1, pos.height / PANGO_SCALE)};
}

// Looks for "{a" in the source without parsing it. That does not prove there is a link, so the key
// handler still checks that the parsed list is not empty.
bool TextControl::IsInteractive() const { return style_.markup && Text().find("{a") != std::string::npos; }

// The qualified calls matter: a virtual IsFocusable would come back here through
// TextControl::IsFocusable and recurse without end.
bool TextControl::IsLinkStop() const {
  // The text's own links, not whatever a subclass counts as interactive.
  return !Control::IsFocusable() && TextControl::IsInteractive() && IsVisible() && IsEnabled() && IsMouseEnabled();
}

bool TextControl::IsFocusable() const { return Control::IsFocusable() || IsLinkStop(); }

Rect TextControl::FocusBox() const {
  if (!IsLinkStop()) return Pos();
  return LinkLinesBox(0).value_or(Pos());  // the first link, on all its lines
}

// Joins the boxes of all the link's lines, then cuts the result to the control. A link ending one
// line at {80,0,100,16} and going on at {0,16,30,32} gives {0,0,100,32}. If nothing is left inside
// the control, there is no box.
std::optional<Rect> TextControl::LinkLinesBox(size_t index) const {
  if (!style_.markup || Text().empty()) return std::nullopt;
  TextLayout layout = MakeLayout();
  if (index >= layout.formatted.links.size()) return std::nullopt;
  const TextLink& link = layout.formatted.links[index];
  std::optional<Rect> all;
  for (const Rect& line : layout.RangeBoxes(link.start, link.end))
    all = all ? Rect{std::min(all->left, line.left), std::min(all->top, line.top), std::max(all->right, line.right),
                     std::max(all->bottom, line.bottom)}
              : line;
  if (!all) return std::nullopt;
  const Rect shown = all->Intersect(Pos());
  if (shown.IsEmpty()) return std::nullopt;
  return shown;
}

std::optional<Rect> TextControl::LinkExtent(size_t index) const {
  if (!style_.markup || Text().empty()) return std::nullopt;
  TextLayout layout = MakeLayout();
  if (index >= layout.formatted.links.size()) return std::nullopt;
  const TextLink& link = layout.formatted.links[index];
  PangoRectangle first, last;
  pango_layout_index_to_pos(layout.layout.get(), static_cast<int>(link.start), &first);
  // `end` is exclusive, so the byte before it belongs to the link's last character.
  pango_layout_index_to_pos(layout.layout.get(), static_cast<int>(std::max(link.start, link.end - 1)), &last);
  int from = first.x, to = first.x + first.width;
  // An equal y means both characters are on one line. Pango reports a negative width for
  // right-to-left characters, so either edge of the last one can be the outer one and both are
  // compared.
  if (last.y == first.y) {
    from = std::min({from, last.x, last.x + last.width});
    to = std::max({to, last.x, last.x + last.width});
  }
  const int x = layout.box.left, y = layout.box.top + layout.offsetY;
  return Rect{x + from / PANGO_SCALE, y + first.y / PANGO_SCALE, x + to / PANGO_SCALE,
              y + (first.y + first.height) / PANGO_SCALE}
      .Intersect(Pos());
}

// The base class sees the event first. Link handling is then skipped for plain text and disabled
// controls.
void TextControl::DoEvent(InputEvent& e) {
  Control::DoEvent(e);
  if (!style_.markup || !IsEnabled()) return;
  switch (e.type) {
    case InputEvent::MOUSE_MOVE: {
      int link = MakeLayout().LinkAt(e.pt);
      // Mouse moves are frequent, so a repaint is asked for only when the hovered link changes.
      if (link != hoverLink_) {
        hoverLink_ = link;
        Invalidate();
      }
      break;
    }
    case InputEvent::MOUSE_LEAVE:
      if (hoverLink_ != -1) {
        hoverLink_ = -1;
        Invalidate();
      }
      break;
    // Remembers the link under the press for the release to compare with. Any button other than 1
    // clears it.
    case InputEvent::BUTTON_DOWN: pressedLink_ = e.button == 1 ? MakeLayout().LinkAt(e.pt) : -1; break;
    case InputEvent::KEY_DOWN:
      if (IsLinkStop() && (e.key == KEY_RETURN || e.key == KEY_SPACE)) {
        TextLayout layout = MakeLayout();
        if (!layout.formatted.links.empty()) Notify("link", 0, 0, layout.formatted.links[0].value);
      }
      break;
    case InputEvent::BUTTON_UP: {
      TextLayout layout = MakeLayout();
      int link = layout.LinkAt(e.pt);
      // Counts as a click only if press and release hit the same link, so dragging off a link
      // before letting go cancels it. The pressed link is cleared in either case.
      if (e.button == 1 && link >= 0 && link == pressedLink_)
        Notify("link", static_cast<uintptr_t>(link), 0, layout.formatted.links[link].value);
      pressedLink_ = -1;
      break;
    }
    default: break;
  }
}

// Without text or a window the result stays at its defaults, with hasText not set here.
Control::TextCheck TextControl::CheckText() const {
  TextCheck check;
  if (Text().empty() || !GetWindow()) return check;
  check.hasText = true;
  TextLayout layout = MakeLayout();
  Rect box = TextBox();
  check.textWidth = layout.Width();
  check.textHeight = layout.Height();
  check.boxWidth = box.Width();
  check.boxHeight = box.Height();
  check.unknownGlyphs = layout.UnknownGlyphs();
  // Width counts as overflow only for text that neither wraps nor ends in an ellipsis, as those
  // two adapt to the box. Height counts in every case: wrapped text in a box 100 wide passes on
  // width but overflows if its lines need 48 pixels and the box has 40.
  bool clipsWidth = !style_.wrap && !style_.ellipsis && check.textWidth > check.boxWidth;
  check.overflow = clipsWidth || check.textHeight > check.boxHeight;
  return check;
}

}  // namespace ui
