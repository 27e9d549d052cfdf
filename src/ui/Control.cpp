/*
 * Holds the state and default behaviour shared by controls: attributes parsed from text, layered
 * painting, hit testing, and hover and focus flags. A control does not redraw or lay out by
 * itself; it passes such requests to its window, and they do nothing while it is detached. Setters
 * that compare first skip the request when the value is unchanged.
 */
#include "ui/Control.h"

#include "ui/Paint.h"
#include "ui/Window.h"

namespace ui {

// The end of the attribute chain: a derived class tries its own names first, as Container does,
// and passes the rest here.
AttrResult Control::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "name") {
    name_ = value;
    return AttrResult::OK;
  }
  if (name == "text") {
    text_ = value;
    return AttrResult::OK;
  }
  if (name == "tooltip") {
    tooltip_ = value;
    return AttrResult::OK;
  }
  if (name == "accname") {
    accName_ = value;
    return AttrResult::OK;
  }
  if (name == "acclabel") {
    accLabel_ = value;
    return AttrResult::OK;
  }
  if (name == "accessible") {
    auto on = ParseBool(value);
    if (!on) return AttrResult::BAD_VALUE;
    // Stored inverted: "accessible" being true clears the hidden flag.
    accHidden_ = !*on;
    return AttrResult::OK;
  }
  if (name == "userdata") {
    userData_ = value;
    return AttrResult::OK;
  }
  if (name == "width") UI_READ(ParseInt, fixedWidth_);
  if (name == "height") UI_READ(ParseInt, fixedHeight_);
  if (name == "minwidth") UI_READ(ParseInt, minWidth_);
  if (name == "minheight") UI_READ(ParseInt, minHeight_);
  if (name == "maxwidth") UI_READ(ParseInt, maxWidth_);
  if (name == "maxheight") UI_READ(ParseInt, maxHeight_);
  if (name == "padding") UI_READ(ParseRect, padding_);
  if (name == "float") UI_READ(ParseBool, float_);
  if (name == "pos") UI_READ(ParseRect, floatPos_);
  // Both names write the same colour, so the one set later wins.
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

// The version for a control without children; Container overrides it to search its subtree.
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
  // Asks for a repaint only; a new text does not trigger a layout.
  Invalidate();
}

void Control::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  // The window is told while the control is going away, so that it can let go of it.
  if (!v && window_) window_->ForgetControl(this);
  // Box layouts skip hidden children, so the siblings may move.
  NeedLayout();
}

// Climbs to the root. Each parent is asked about its own direct child on the path, so a control
// deep inside an unselected tab page counts as not shown although its own flag is set.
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
  // Otherwise the control would still look hovered or pressed when enabled again.
  if (!e) pushed_ = hot_ = false;
  Invalidate();
}

void Control::SetBkImage(std::string_view imageSpec) {
  auto parsed = ParseImage(imageSpec);
  // A spec that does not parse clears the image instead of keeping the old one.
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

// A detached control counts as left to right.
bool Control::IsRightToLeft() const { return window_ && window_->IsRightToLeft(); }

void Control::NeedLayout() {
  if (window_) window_->NeedLayout();
}

void Control::Notify(std::string_view type, uintptr_t wParam, intptr_t lParam, std::string value) {
  if (window_) window_->SendNotify(this, type, wParam, lParam, std::move(value));
}

// The order of the calls is the stacking order: children cover the control's own content, while
// the foreground image and border lie over the children. The clip keeps the whole subtree inside
// this rectangle, and the restore undoes it for the next sibling.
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
  // A gradient needs both colours; if either is transparent, the first one alone is used as a
  // plain fill.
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
  // Returning null lets the container go on to a sibling underneath, or to itself.
  return mouse_ ? this : nullptr;
}

// Only keeps the flags. An override should call this first, as Container does, or hover and focus
// go stale.
void Control::DoEvent(InputEvent& e) {
  switch (e.type) {
    case InputEvent::MOUSE_ENTER: hot_ = true; break;
    case InputEvent::MOUSE_LEAVE: hot_ = false; break;
    case InputEvent::SET_FOCUS: focused_ = true; break;
    case InputEvent::KILL_FOCUS: focused_ = false; break;
    default: break;
  }
}

}  // namespace ui
