/*
 * Holds the selection of a button and paints its selected look. SetSelected clears the other
 * members of the group, as listed by the window, before it sets its own flag; SetAttribute writes
 * the flag directly, so AttachWindow settles the group once a window is there. The paint overrides
 * fall back to Button when the option is not selected or the skin gives no selected variant.
 */
#include "ui/Option.h"

#include "ui/Paint.h"
#include "ui/Window.h"

namespace ui {

AttrResult Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") {
    group_ = value;
    return AttrResult::OK;
  }
  if (name == "selected" || name == "checked") UI_READ(ParseBool, selected_);
  static const char* IMAGE_NAMES[4] = {"selectedimage", "selectedhotimage", "selectedpushedimage",
                                       "selecteddisabledimage"};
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
  if (selected && !group_.empty() && GetWindow()) {
    for (Option* other : GetWindow()->GroupMembers(group_)) {
      // While a losing member's handler runs, this option is not selected yet, so the handler can
      // find the group without a selection.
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
  if (!IsEnabled() || !IsShown()) return;
  // Outside a group a click toggles. Inside one it can only select, so clicking the selected
  // option leaves it selected and sends just "click". A selection change is announced before the
  // click.
  if (group_.empty()) SetSelected(!selected_);
  else if (!selected_) SetSelected(true);
  Notify("click");
}

void Option::PaintStatusImage(cairo_t* cr) {
  if (selected_) {
    bool hasSel = !selStateImage_.Empty();
    // One selected picture of any state is enough to try the selected set; if nothing gets drawn,
    // the ordinary images are used.
    for (auto& i : selImages_) hasSel = hasSel || !i.Empty();
    if (hasSel && PaintStateImages(cr, selImages_, selStateImage_, StateCount())) return;
  }
  Button::PaintStatusImage(cr);
}

void Option::PaintBackground(cairo_t* cr) {
  if (selected_ && selBkColor_) {
    FillRect(cr, Pos(), *selBkColor_, BorderRound());
    // The background image goes over the selected colour, which would otherwise hide it.
    DrawImage(cr, BkImage(), Pos());
    return;
  }
  Button::PaintBackground(cr);
}

Color Option::CurrentTextColor() const {
  // A disabled option keeps Button's text colour even when selected.
  if (selected_ && selTextColor_ && IsEnabled()) return *selTextColor_;
  return Button::CurrentTextColor();
}

}  // namespace ui
