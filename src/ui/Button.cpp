/*
 * Turns mouse, keyboard and focus events into hot and pushed flags, and from those picks the
 * picture, background and text colour to paint. VisualState is the one place where the flags
 * become an index, and the painting methods all start from it. Pictures and colours come from
 * layout attributes, with fallbacks where a state has none of its own. A left press and release
 * inside the box, or Return or Space, ends in Activate, which sends "click".
 */
#include "ui/Button.h"

#include "ui/Paint.h"

namespace ui {

Button::Button() {
  SetTabStop(true);
  SetAlign(HAlign::CENTER);
}

AttrResult Button::SetAttribute(std::string_view name, std::string_view value) {
  static const char* IMAGE_NAMES[4] = {"normalimage", "hotimage", "pushedimage", "disabledimage"};
  for (int i = 0; i < 4; ++i)
    if (name == IMAGE_NAMES[i]) UI_READ(ParseImage, images_[i]);
  if (name == "focusedimage") UI_READ(ParseImage, focusedImage_);
  if (name == "stateimage") UI_READ(ParseImage, stateImage_);
  // The range matches the four visual states, so the strip is cut into at least one part and
  // stateCount_ stays a valid divisor.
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

// Disabled wins over everything. A pressed button whose pointer has slid off is still pushed but
// no longer hot, so it gives 1 instead of 2.
int Button::VisualState() const {
  if (!IsEnabled()) return 3;
  if (IsPushed() && IsHot()) return 2;
  if (IsHot() || IsPushed()) return 1;
  return 0;
}

// Tries the state's own picture, then the focused picture (normal state only), then the strip,
// then the normal picture. With a strip of 3 parts, the disabled state 3 draws part 0.
bool Button::PaintStateImages(cairo_t* cr, const ImageSpec (&images)[4], const ImageSpec& strip, int stripCount) {
  int state = VisualState();
  if (!images[state].Empty()) return DrawImage(cr, images[state], Pos());
  if (state == 0 && IsFocused() && !focusedImage_.Empty()) return DrawImage(cr, focusedImage_, Pos());
  if (!strip.Empty()) {
    // A strip of fewer parts lacks the later states: fall back to the normal part.
    int part = state < stripCount ? state : 0;
    return DrawImage(cr, strip, Pos(), part, stripCount);
  }
  if (state != 0 && !images[0].Empty()) return DrawImage(cr, images[0], Pos());
  return false;
}

void Button::PaintStatusImage(cairo_t* cr) { PaintStateImages(cr, images_, stateImage_, stateCount_); }

void Button::PaintBackground(cairo_t* cr) {
  int state = VisualState();
  std::optional<Color> bk = state == 1   ? stateBkColors_[0]
                            : state == 2 ? stateBkColors_[1]
                            : state == 3 ? stateBkColors_[2]
                                         : std::nullopt;
  // A state colour replaces the inherited background painting, so the background image has to be
  // drawn here on top of the fill.
  if (bk) {
    FillRect(cr, Pos(), *bk, BorderRound());
    DrawImage(cr, BkImage(), Pos());
    return;
  }
  Control::PaintBackground(cr);
}

Rect Button::FocusBox() const {
  const bool face = !BkImage().Empty() || !stateImage_.Empty() || !focusedImage_.Empty() ||
                    !BkColor().IsTransparent() || stateBkColors_[0] || stateBkColors_[1] || stateBkColors_[2];
  bool images = false;
  for (const ImageSpec& image : images_) images |= !image.Empty();
  if (face || images || Text().empty()) return Pos();
  // The drawn text is cut to the box, so overlong text cannot push the ring outside; an empty
  // result falls back to the box.
  const Rect text = MakeLayout().DrawnBox().Intersect(Pos());
  return text.IsEmpty() ? Pos() : text;
}

Color Button::CurrentTextColor() const {
  int state = VisualState();
  if (state == 2 && stateTextColors_[1]) return *stateTextColors_[1];
  if (state == 1 && stateTextColors_[0]) return *stateTextColors_[0];
  if (state == 0 && IsFocused() && stateTextColors_[2]) return *stateTextColors_[2];
  return TextControl::CurrentTextColor();
}

void Button::DoEvent(InputEvent& e) {
  if (!IsEnabled()) return;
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
        SetPushed(true);
        Invalidate();
      }
      return;
    // Keeps the hot flag true to the pointer during a press, and repaints on a change alone.
    case InputEvent::MOUSE_MOVE: {
      bool inside = Pos().Contains(e.pt);
      if (inside != IsHot()) {
        SetHot(inside);
        Invalidate();
      }
      return;
    }
    case InputEvent::BUTTON_UP:
      if (e.button == 1 && IsPushed()) {
        // Released before Activate, so whatever the click sets off finds the button no longer
        // pushed.
        SetPushed(false);
        Invalidate();
        if (Pos().Contains(e.pt)) Activate();
      }
      return;
    case InputEvent::KEY_DOWN:
      if (e.key == KEY_RETURN || e.key == KEY_SPACE) Activate();
      return;
    default: return;
  }
}

void Button::Activate() {
  if (!IsEnabled() || !IsShown()) return;
  Notify("click");
}

}  // namespace ui
