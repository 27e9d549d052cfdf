/*
 * Lays its non-floating children over the same box and shows the one whose index equals selected_;
 * floating children stay visible throughout.
 */
#include "ui/TabLayout.h"

#include <algorithm>

#include "ui/Window.h"

namespace ui {

AttrResult TabLayout::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selectedid") {
    auto v = ParseInt(value);
    if (!v) return AttrResult::BAD_VALUE;
    // The index is not checked against Count() here, which is why SelectItem tests the old index
    // before using it.
    selected_ = *v;
    return AttrResult::OK;
  }
  if (name == "animation") return AttrResult::OK;  // pages switch at once
  return Container::SetAttribute(name, value);
}

bool TabLayout::SelectItem(int index) {
  if (index < 0 || index >= static_cast<int>(Count())) return false;
  if (index == selected_) return true;
  // The window must drop its references to the outgoing page's controls before that page is
  // hidden.
  if (GetWindow() && selected_ >= 0 && selected_ < static_cast<int>(Count()))
    At(selected_)->ForEach([this](Control& c) { GetWindow()->ForgetControl(&c); });
  selected_ = index;
  NeedLayout();
  return true;
}

bool TabLayout::ShowsChild(const Control* c) const { return c->IsFloat() || IndexOf(c) == selected_; }

int TabLayout::LayoutChildren(const Rect& box) {
  int extent = 0;
  for (size_t i = 0; i < Count(); ++i) {
    Control* c = At(i);
    if (c->IsFloat()) continue;
    Rect r = box.Deflate(c->Padding());
    if (c->FixedWidth() > 0) r.right = r.left + c->FixedWidth();
    if (c->FixedHeight() > 0) r.bottom = r.top + c->FixedHeight();
    c->SetPos(Mirrored(r.Offset(0, -ScrollPos())));
    // The tallest page sets the extent: heights 200 and 350 give 350.
    extent = std::max(extent, r.Height());
  }
  return extent;
}

}  // namespace ui
