#include "ui/Control.h"

#include "ui/Paint.h"
#include "ui/Window.h"

namespace ui {

// Reads a typed attribute into a member; BAD_VALUE keeps the member as it was.
#define UI_READ(parser, target)                 \
  do {                                          \
    auto parsed_ = parser(value);               \
    if (!parsed_) return AttrResult::BAD_VALUE; \
    target = *parsed_;                          \
    return AttrResult::OK;                      \
  } while (0)

AttrResult Control::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "name") { name_ = value; return AttrResult::OK; }
  if (name == "text") { text_ = value; return AttrResult::OK; }
  if (name == "tooltip") { tooltip_ = value; return AttrResult::OK; }
  if (name == "userdata") { userData_ = value; return AttrResult::OK; }
  if (name == "width") UI_READ(ParseInt, fixedWidth_);
  if (name == "height") UI_READ(ParseInt, fixedHeight_);
  if (name == "minwidth") UI_READ(ParseInt, minWidth_);
  if (name == "minheight") UI_READ(ParseInt, minHeight_);
  if (name == "maxwidth") UI_READ(ParseInt, maxWidth_);
  if (name == "maxheight") UI_READ(ParseInt, maxHeight_);
  if (name == "padding") UI_READ(ParseRect, padding_);
  if (name == "float") UI_READ(ParseBool, float_);
  if (name == "pos") UI_READ(ParseRect, floatPos_);
  if (name == "bkcolor" || name == "nativebkcolor") UI_READ(ParseColor, bkColor_);
  if (name == "bkcolor2") UI_READ(ParseColor, bkColor2_);
  if (name == "bkimage") UI_READ(ParseImage, bkImage_);
  if (name == "foreimage") UI_READ(ParseImage, foreImage_);
  if (name == "bordersize") UI_READ(ParseRect, borderSize_);
  if (name == "bordercolor") UI_READ(ParseColor, borderColor_);
  if (name == "borderround") UI_READ(ParseSize, borderRound_);
  if (name == "visible") UI_READ(ParseBool, visible_);
  if (name == "enabled") UI_READ(ParseBool, enabled_);
  if (name == "mouse") UI_READ(ParseBool, mouse_);
  if (name == "tabstop") UI_READ(ParseBool, tabStop_);
  return AttrResult::UNKNOWN;
}

Control* Control::FindControl(std::string_view name) { return name_ == name ? this : nullptr; }

void Control::SetFixedWidth(int w) {
  if (w == fixedWidth_) return;
  fixedWidth_ = w;
  NeedLayout();
}

void Control::SetFixedHeight(int h) {
  if (h == fixedHeight_) return;
  fixedHeight_ = h;
  NeedLayout();
}

void Control::SetText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  Invalidate();
}

void Control::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  if (!v && window_) window_->ForgetControl(this);
  NeedLayout();
}

bool Control::IsShown() const {
  if (!visible_) return false;
  for (const Control* c = this; c->parent_; c = c->parent_) {
    if (!c->parent_->visible_ || !c->parent_->ShowsChild(c)) return false;
  }
  return true;
}

void Control::SetEnabled(bool e) {
  if (e == enabled_) return;
  enabled_ = e;
  if (!e) pushed_ = hot_ = false;
  Invalidate();
}

void Control::SetBkImage(std::string_view imageSpec) {
  auto parsed = ParseImage(imageSpec);
  bkImage_ = parsed.value_or(ImageSpec{});
  Invalidate();
}

void Control::SetBkColor(Color c) {
  bkColor_ = c;
  Invalidate();
}

void Control::Invalidate() {
  if (window_) window_->Invalidate();
}

void Control::NeedLayout() {
  if (window_) window_->NeedLayout();
}

void Control::Notify(std::string_view type, uintptr_t wParam, intptr_t lParam, std::string value) {
  if (window_) window_->SendNotify(this, type, wParam, lParam, std::move(value));
}

void Control::Paint(cairo_t* cr) {
  if (pos_.IsEmpty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, pos_.left, pos_.top, pos_.Width(), pos_.Height());
  cairo_clip(cr);
  PaintBackground(cr);
  PaintStatusImage(cr);
  PaintContent(cr);
  PaintChildren(cr);
  PaintForeImage(cr);
  PaintBorder(cr);
  cairo_restore(cr);
}

void Control::PaintForeImage(cairo_t* cr) { DrawImage(cr, foreImage_, pos_); }

void Control::PaintBackground(cairo_t* cr) {
  if (!bkColor2_.IsTransparent() && !bkColor_.IsTransparent()) FillGradient(cr, pos_, bkColor_, bkColor2_);
  else FillRect(cr, pos_, bkColor_, borderRound_);
  DrawImage(cr, bkImage_, pos_);
}

void Control::PaintBorder(cairo_t* cr) {
  if (borderSize_.left || borderSize_.top || borderSize_.right || borderSize_.bottom)
    DrawBorder(cr, pos_, borderSize_, borderColor_, borderRound_);
}

Control* Control::HitTest(Point p) {
  if (!visible_ || !pos_.Contains(p)) return nullptr;
  return mouse_ ? this : nullptr;
}

void Control::DoEvent(InputEvent& e) {
  switch (e.type) {
    case InputEvent::MOUSE_ENTER: hot_ = true; break;
    case InputEvent::MOUSE_LEAVE: hot_ = false; break;
    case InputEvent::SET_FOCUS: focused_ = true; break;
    case InputEvent::KILL_FOCUS: focused_ = false; break;
    default: break;
  }
}

// ---- TextControl ----

AttrResult TextControl::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "font") UI_READ(ParseInt, style_.font);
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

Color TextControl::CurrentTextColor() const {
  if (!enabled_) {
    if (disabledTextColor_) return *disabledTextColor_;
    if (window_) return window_->Skin().disabledFontColor;
  }
  if (!hasTextColor_ && window_) return window_->Skin().defaultFontColor;
  return style_.color;
}

TextStyle TextControl::EffectiveStyle() const {
  TextStyle s = style_;
  s.color = CurrentTextColor();
  if (!explicitValign_) s.valign = s.wrap ? VAlign::TOP : VAlign::CENTER;
  if (window_) {
    s.linkColor = window_->Skin().linkColor;
    s.linkHoverColor = window_->Skin().hasLinkHoverColor ? window_->Skin().linkHoverColor : s.linkColor;
  }
  s.hoverLink = hoverLink_;
  return s;
}

TextLayout TextControl::MakeLayout() const {
  static const FontTable empty;
  return LayoutText(window_ ? window_->Fonts() : empty, text_, EffectiveStyle(), TextBox());
}

void TextControl::PaintContent(cairo_t* cr) {
  if (text_.empty()) return;
  Rect box = TextBox();
  if (box.IsEmpty()) return;
  TextLayout layout = MakeLayout();
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  cairo_clip(cr);
  layout.Draw(cr);
  cairo_restore(cr);
}

std::vector<TextLink> TextControl::Links() const {
  if (!style_.markup) return {};
  return ParseMarkup(text_).links;
}

std::optional<Rect> TextControl::LinkBox(size_t index) const {
  if (!style_.markup || text_.empty()) return std::nullopt;
  TextLayout layout = MakeLayout();
  if (index >= layout.formatted.links.size()) return std::nullopt;
  const TextLink& link = layout.formatted.links[index];
  PangoRectangle pos;
  // Middle of the link's first character, which is on the link's first line.
  pango_layout_index_to_pos(layout.layout.get(), static_cast<int>(link.start), &pos);
  int x = layout.box.left + pos.x / PANGO_SCALE, y = layout.box.top + layout.offsetY + pos.y / PANGO_SCALE;
  return Rect{x, y, x + std::max(1, pos.width / PANGO_SCALE), y + std::max(1, pos.height / PANGO_SCALE)};
}

bool TextControl::IsInteractive() const { return style_.markup && text_.find("{a") != std::string::npos; }

void TextControl::DoEvent(InputEvent& e) {
  Control::DoEvent(e);
  if (!style_.markup || !enabled_) return;
  switch (e.type) {
    case InputEvent::MOUSE_MOVE: {
      int link = MakeLayout().LinkAt(e.pt);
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
    case InputEvent::BUTTON_DOWN:
      pressedLink_ = e.button == 1 ? MakeLayout().LinkAt(e.pt) : -1;
      break;
    case InputEvent::BUTTON_UP: {
      TextLayout layout = MakeLayout();
      int link = layout.LinkAt(e.pt);
      if (e.button == 1 && link >= 0 && link == pressedLink_)
        Notify("link", static_cast<uintptr_t>(link), 0, layout.formatted.links[link].value);
      pressedLink_ = -1;
      break;
    }
    default: break;
  }
}

Control::TextCheck TextControl::CheckText() const {
  TextCheck check;
  if (text_.empty() || !window_) return check;
  check.hasText = true;
  TextLayout layout = MakeLayout();
  Rect box = TextBox();
  check.textWidth = layout.Width();
  check.textHeight = layout.Height();
  check.boxWidth = box.Width();
  check.boxHeight = box.Height();
  check.unknownGlyphs = layout.UnknownGlyphs();
  bool clipsWidth = !style_.wrap && !style_.ellipsis && check.textWidth > check.boxWidth;
  check.overflow = clipsWidth || check.textHeight > check.boxHeight;
  return check;
}

TextBox::TextBox() { style_.wrap = true; }

RichEdit::RichEdit() {
  style_.wrap = true;
  style_.markup = true;
}

AttrResult RichEdit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "readonly") return ParseBool(value) ? AttrResult::OK : AttrResult::BAD_VALUE;
  return TextControl::SetAttribute(name, value);
}

// ---- Button ----

Button::Button() {
  tabStop_ = true;
  style_.align = HAlign::CENTER;
}

AttrResult Button::SetAttribute(std::string_view name, std::string_view value) {
  static const char* IMAGE_NAMES[4] = {"normalimage", "hotimage", "pushedimage", "disabledimage"};
  for (int i = 0; i < 4; ++i)
    if (name == IMAGE_NAMES[i]) UI_READ(ParseImage, images_[i]);
  if (name == "focusedimage") UI_READ(ParseImage, focusedImage_);
  if (name == "stateimage") UI_READ(ParseImage, stateImage_);
  if (name == "statecount") {
    auto v = ParseInt(value);
    if (!v || *v < 1 || *v > 4) return AttrResult::BAD_VALUE;
    stateCount_ = *v;
    return AttrResult::OK;
  }
  static const char* TEXT_COLORS[3] = {"hottextcolor", "pushedtextcolor", "focusedtextcolor"};
  static const char* BK_COLORS[3] = {"hotbkcolor", "pushedbkcolor", "disabledbkcolor"};
  for (int i = 0; i < 3; ++i) {
    if (name == TEXT_COLORS[i]) UI_READ(ParseColor, stateTextColors_[i]);
    if (name == BK_COLORS[i]) UI_READ(ParseColor, stateBkColors_[i]);
  }
  return TextControl::SetAttribute(name, value);
}

int Button::VisualState() const {
  if (!enabled_) return 3;
  if (pushed_ && hot_) return 2;
  if (hot_ || pushed_) return 1;
  return 0;
}

bool Button::PaintStateImages(cairo_t* cr, const ImageSpec (&images)[4], const ImageSpec& strip, int stripCount) {
  int state = VisualState();
  if (!images[state].Empty()) return DrawImage(cr, images[state], pos_);
  if (state == 0 && focused_ && !focusedImage_.Empty()) return DrawImage(cr, focusedImage_, pos_);
  if (!strip.Empty()) {
    // A strip of fewer parts lacks the later states: fall back to the normal part.
    int part = state < stripCount ? state : 0;
    return DrawImage(cr, strip, pos_, part, stripCount);
  }
  if (state != 0 && !images[0].Empty()) return DrawImage(cr, images[0], pos_);
  return false;
}

void Button::PaintStatusImage(cairo_t* cr) { PaintStateImages(cr, images_, stateImage_, stateCount_); }

void Button::PaintBackground(cairo_t* cr) {
  int state = VisualState();
  std::optional<Color> bk = state == 1 ? stateBkColors_[0] : state == 2 ? stateBkColors_[1] : state == 3 ? stateBkColors_[2] : std::nullopt;
  if (bk) {
    FillRect(cr, pos_, *bk, borderRound_);
    DrawImage(cr, bkImage_, pos_);
    return;
  }
  Control::PaintBackground(cr);
}

Color Button::CurrentTextColor() const {
  int state = VisualState();
  if (state == 2 && stateTextColors_[1]) return *stateTextColors_[1];
  if (state == 1 && stateTextColors_[0]) return *stateTextColors_[0];
  if (state == 0 && focused_ && stateTextColors_[2]) return *stateTextColors_[2];
  return TextControl::CurrentTextColor();
}

void Button::DoEvent(InputEvent& e) {
  if (!enabled_) return;
  switch (e.type) {
    case InputEvent::MOUSE_ENTER:
    case InputEvent::MOUSE_LEAVE:
    case InputEvent::SET_FOCUS:
    case InputEvent::KILL_FOCUS:
      Control::DoEvent(e);
      Invalidate();
      return;
    case InputEvent::BUTTON_DOWN:
      if (e.button == 1) {
        pushed_ = true;
        Invalidate();
      }
      return;
    case InputEvent::MOUSE_MOVE: {
      bool inside = pos_.Contains(e.pt);
      if (inside != hot_) {
        hot_ = inside;
        Invalidate();
      }
      return;
    }
    case InputEvent::BUTTON_UP:
      if (e.button == 1 && pushed_) {
        pushed_ = false;
        Invalidate();
        if (pos_.Contains(e.pt)) Activate();
      }
      return;
    case InputEvent::KEY_DOWN:
      if (e.key == KEY_RETURN || e.key == KEY_SPACE) Activate();
      return;
    default: return;
  }
}

void Button::Activate() {
  if (!enabled_ || !IsShown()) return;
  Notify("click");
}

// ---- Option, CheckBox ----

AttrResult Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") { group_ = value; return AttrResult::OK; }
  if (name == "selected" || name == "checked") UI_READ(ParseBool, selected_);
  static const char* IMAGE_NAMES[4] = {"selectedimage", "selectedhotimage", "selectedpushedimage", "selecteddisabledimage"};
  for (int i = 0; i < 4; ++i)
    if (name == IMAGE_NAMES[i]) UI_READ(ParseImage, selImages_[i]);
  if (name == "selectedstateimage") UI_READ(ParseImage, selStateImage_);
  if (name == "selectedtextcolor") UI_READ(ParseColor, selTextColor_);
  if (name == "selectedbkcolor") UI_READ(ParseColor, selBkColor_);
  return Button::SetAttribute(name, value);
}

void Option::AttachWindow(Window* w) {
  Button::AttachWindow(w);
  // In a group the last one written selected wins.
  if (w && selected_ && !group_.empty())
    for (Option* other : w->GroupMembers(group_))
      if (other != this) other->selected_ = false;
}

void Option::SetSelected(bool selected, bool notify) {
  if (selected == selected_) return;
  if (selected && !group_.empty() && window_) {
    for (Option* other : window_->GroupMembers(group_)) {
      if (other != this && other->selected_) {
        other->selected_ = false;
        other->Invalidate();
        if (notify) other->Notify("selectchanged", 0);
      }
    }
  }
  selected_ = selected;
  Invalidate();
  if (notify) Notify("selectchanged", selected ? 1 : 0);
}

void Option::Activate() {
  if (!enabled_ || !IsShown()) return;
  if (group_.empty()) SetSelected(!selected_);
  else if (!selected_) SetSelected(true);
  Notify("click");
}

void Option::PaintStatusImage(cairo_t* cr) {
  if (selected_) {
    bool hasSel = !selStateImage_.Empty();
    for (auto& i : selImages_) hasSel = hasSel || !i.Empty();
    if (hasSel && PaintStateImages(cr, selImages_, selStateImage_, stateCount_)) return;
  }
  Button::PaintStatusImage(cr);
}

void Option::PaintBackground(cairo_t* cr) {
  if (selected_ && selBkColor_) {
    FillRect(cr, pos_, *selBkColor_, borderRound_);
    DrawImage(cr, bkImage_, pos_);
    return;
  }
  Button::PaintBackground(cr);
}

Color Option::CurrentTextColor() const {
  if (selected_ && selTextColor_ && enabled_) return *selTextColor_;
  return Button::CurrentTextColor();
}

CheckBox::CheckBox() { style_.align = HAlign::LEFT; }

AttrResult CheckBox::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") return AttrResult::UNKNOWN;  // a check box stands alone
  return Option::SetAttribute(name, value);
}

// ---- Progress ----

AttrResult Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") UI_READ(ParseInt, min_);
  if (name == "max") UI_READ(ParseInt, max_);
  if (name == "value") UI_READ(ParseInt, value_);
  if (name == "horizontal" || name == "hor") UI_READ(ParseBool, horizontal_);
  if (name == "forecolor") UI_READ(ParseColor, foreColor_);
  if (name == "isstretchfore") return ParseBool(value) ? AttrResult::OK : AttrResult::BAD_VALUE;
  return Control::SetAttribute(name, value);
}

void Progress::SetValue(int v) {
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
  if (max_ <= min_) return;
  double f = std::clamp(static_cast<double>(value_ - min_) / (max_ - min_), 0.0, 1.0);
  Rect filled = pos_;
  if (horizontal_) filled.right = pos_.left + static_cast<int>(pos_.Width() * f + 0.5);
  else filled.top = pos_.bottom - static_cast<int>(pos_.Height() * f + 0.5);
  if (filled.IsEmpty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, filled.left, filled.top, filled.Width(), filled.Height());
  cairo_clip(cr);
  if (!DrawImage(cr, foreImage_, pos_) && foreColor_) FillRect(cr, filled, *foreColor_);
  cairo_restore(cr);
}

}  // namespace ui
