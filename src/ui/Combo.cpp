/*
 * Shows the chosen item in a closed box and, when dropped, a popup list with its own scroll bar,
 * hover and keyboard cursor. DropDown opens and closes the list through the window, and SelectItem
 * changes the choice and reports it. The popup's geometry is worked out afresh on each call from
 * the items, the box and popupScroll_: PopupBox gives the frame, PopupBar the scroll bar,
 * PopupRows what is left for items. Painting, hit testing and scrolling all build on these, so
 * they agree on where a row is. selected_ and hotItem_ are indices into items_, hidden items
 * included, with -1 for none.
 */
#include "ui/Combo.h"

#include <algorithm>

#include "ui/Paint.h"
#include "ui/Window.h"

namespace ui {

Combo::Combo() {
  SetTabStop(true);
  SetTextPadding(Rect{4, 0, 4, 0});
}

AttrResult Combo::SetAttribute(std::string_view name, std::string_view value) {
  auto image = [&](ImageSpec& target) {
    auto v = ParseImage(value);
    if (!v) return AttrResult::BAD_VALUE;
    target = *v;
    return AttrResult::OK;
  };
  // Takes any target type because some colours are plain and others optional; an unset optional
  // lets painting fall back to another colour.
  auto color = [&](auto& target) {
    auto v = ParseColor(value);
    if (!v) return AttrResult::BAD_VALUE;
    target = *v;
    return AttrResult::OK;
  };
  if (name == "normalimage") return image(images_[0]);
  if (name == "hotimage") return image(images_[1]);
  if (name == "pushedimage") return image(images_[2]);
  if (name == "disabledimage") return image(images_[3]);
  if (name == "stateimage") return image(stateImage_);
  if (name == "statecount") {
    auto v = ParseInt(value);
    if (!v || *v < 1 || *v > 4) return AttrResult::BAD_VALUE;
    stateCount_ = *v;
    return AttrResult::OK;
  }
  if (name == "dropboxsize") {
    auto v = ParseSize(value);
    if (!v) return AttrResult::BAD_VALUE;
    dropSize_ = *v;
    return AttrResult::OK;
  }
  if (name == "dropboxbkcolor") return color(dropBk_);
  if (name == "dropboxbordercolor") return color(dropBorder_);
  // Both are plain integers, so one branch picks the member. A negative itemfont makes the popup
  // use the control's own font.
  if (name == "itemheight" || name == "itemfont") {
    auto v = ParseInt(value);
    if (!v) return AttrResult::BAD_VALUE;
    (name == "itemheight" ? itemHeight_ : itemFont_) = *v;
    return AttrResult::OK;
  }
  if (name == "itemtextcolor") return color(itemTextColor_);
  if (name == "itemselectedtextcolor") return color(itemSelTextColor_);
  if (name == "itemhottextcolor") return color(itemHotTextColor_);
  if (name == "itemselectedbkcolor") return color(itemSelBk_);
  if (name == "itemhotbkcolor") return color(itemHotBk_);
  if (name == "itemtextpadding") {
    auto v = ParseRect(value);
    if (!v) return AttrResult::BAD_VALUE;
    itemPadding_ = *v;
    return AttrResult::OK;
  }
  // Stored without a range check, since the items may be added later; AddItem fills in the text
  // once the index exists.
  if (name == "selectedid") {
    auto v = ParseInt(value);
    if (!v) return AttrResult::BAD_VALUE;
    selected_ = *v;
    return AttrResult::OK;
  }
  return TextControl::SetAttribute(name, value);
}

void Combo::AddItem(ComboItem item) {
  items_.push_back(std::move(item));
  if (selected_ >= 0 && selected_ < static_cast<int>(items_.size())) Control::SetText(items_[selected_].text);
  Invalidate();
}

std::vector<size_t> Combo::VisibleItems() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].visible) out.push_back(i);
  return out;
}

// Hidden and out-of-range items are refused and leave the choice alone. The event carries the new
// and the old index, and choosing the current item again sends nothing.
bool Combo::SelectItem(int index, bool notify) {
  if (index < 0 || index >= static_cast<int>(items_.size()) || !items_[index].visible) return false;
  int old = selected_;
  selected_ = index;
  Control::SetText(items_[index].text);
  Invalidate();
  if (notify && old != index) Notify("itemselect", static_cast<uintptr_t>(index), old);
  return true;
}

void Combo::SetItemVisible(size_t index, bool visible) {
  if (index >= items_.size()) return;
  items_[index].visible = visible;
  Invalidate();
}

// Does nothing without a window, when the state is already as asked, or when there is no visible
// item to list. dropped_ changes before the window is called, so a nested call asking for the same
// state returns at once.
void Combo::DropDown(bool open) {
  if (open == dropped_ || !GetWindow()) return;
  if (open && VisibleItems().empty()) return;
  dropped_ = open;
  hotItem_ = open ? selected_ : -1;
  thumbDrag_ = false;
  if (open) {
    // The scroll restarts at the top, then moves just far enough to show the selected item.
    popupScroll_ = 0;
    EnsureVisible(selected_);
    GetWindow()->OpenPopup(this);
  } else {
    GetWindow()->ClosePopup(this);
  }
  Invalidate();
}

Rect Combo::PopupBox() const {
  int width = dropSize_.cx > 0 ? dropSize_.cx : Pos().Width();
  int total = 0;
  for (size_t i : VisibleItems()) total += ItemHeight(items_[i]);
  // The 2 is the one-pixel border above and below. Rows totalling 300 with a dropbox height of 200
  // give a popup 202 high, with 200 for the rows.
  int height = std::min(total, dropSize_.cy > 0 ? dropSize_.cy : total) + 2;
  int winHeight = GetWindow() ? GetWindow()->ClientSize().cy : 100000;
  // Right to left the list hangs from the combo's right edge.
  const int left = IsRightToLeft() ? Pos().right - width : Pos().left;
  Rect below{left, Pos().bottom, left + width, Pos().bottom + height};
  // Opens upwards only when the list would pass the window's bottom and fits above the box; if
  // neither side has room it stays below.
  if (below.bottom > winHeight && Pos().top - height >= 0)
    return Rect{left, Pos().top - height, left + width, Pos().top};
  return below;
}

int Combo::PopupContentHeight() const {
  int total = 0;
  for (size_t i : VisibleItems()) total += ItemHeight(items_[i]);
  return total;
}

Rect Combo::PopupBar() const {
  Rect inner = PopupBox().Deflate(Rect{1, 1, 1, 1});
  // An empty rectangle means that everything fits and no bar is needed. The width of the rows
  // plays no part here, so PopupRows can depend on this without a circle.
  if (PopupContentHeight() <= inner.Height()) return Rect{};
  return IsRightToLeft() ? Rect{inner.left, inner.top, inner.left + POPUP_BAR_WIDTH, inner.bottom}
                         : Rect{inner.right - POPUP_BAR_WIDTH, inner.top, inner.right, inner.bottom};
}

Rect Combo::PopupRows() const {
  Rect inner = PopupBox().Deflate(Rect{1, 1, 1, 1});
  const Rect bar = PopupBar();
  if (bar.IsEmpty()) return inner;
  return IsRightToLeft() ? Rect{bar.right, inner.top, inner.right, inner.bottom}
                         : Rect{inner.left, inner.top, bar.left, inner.bottom};
}

Rect Combo::PopupThumb() const {
  const Rect bar = PopupBar();
  const int total = PopupContentHeight(), view = bar.Height();
  if (bar.IsEmpty() || total <= 0) return Rect{};
  // The thumb's share of the track is the visible share of the content. With 100 visible of 400,
  // it is 100 * 100 / 400 = 25 long; at scroll 150 of 300 it sits 75 * 150 / 300 = 37 below the
  // top.
  const int length = std::clamp(view * view / total, 16, view);
  const int range = std::max(1, total - view);
  const int top = bar.top + (view - length) * popupScroll_ / range;
  return Rect{bar.left + 1, top, bar.right - 1, top + length};
}

// Keeps the offset between 0 and the hidden height, so callers may pass any position, and a list
// that fits stays at 0.
void Combo::ScrollPopupTo(int y) {
  const int range = std::max(0, PopupContentHeight() - PopupRows().Height());
  popupScroll_ = std::clamp(y, 0, range);
  Invalidate();
}

bool Combo::PopupContains(Point p) const { return dropped_ && PopupBox().Contains(p); }

// Gives just the part of the row that shows; a closed list, a hidden item or a row scrolled out of
// view gives nullopt.
std::optional<Rect> Combo::ItemBox(size_t index) const {
  if (!dropped_ || index >= items_.size() || !items_[index].visible) return std::nullopt;
  Rect box = PopupRows();
  int y = box.top - popupScroll_;
  for (size_t i : VisibleItems()) {
    int h = ItemHeight(items_[i]);
    if (i == index) {
      Rect r{box.left, y, box.right, y + h};
      Rect shown = r.Intersect(box);
      return shown.IsEmpty() ? std::nullopt : std::optional<Rect>(shown);
    }
    y += h;
  }
  return std::nullopt;
}

int Combo::ItemAt(Point p) const {
  Rect box = PopupRows();
  if (!box.Contains(p)) return -1;
  int y = box.top - popupScroll_;
  for (size_t i : VisibleItems()) {
    int h = ItemHeight(items_[i]);
    // The lower edge is excluded, so a point on the border of two rows belongs to the lower one.
    if (p.y >= y && p.y < y + h) return static_cast<int>(i);
    y += h;
  }
  return -1;
}

// Moves as little as possible. With rows of 20 and a view of 100, the sixth row spans 100 to 120,
// so a scroll of 0 becomes 20; a row already in full view changes nothing.
void Combo::EnsureVisible(int index) {
  if (index < 0) return;
  Rect box = PopupRows();
  int y = 0;
  for (size_t i : VisibleItems()) {
    int h = ItemHeight(items_[i]);
    if (static_cast<int>(i) == index) {
      if (y < popupScroll_) popupScroll_ = y;
      else if (y + h > popupScroll_ + box.Height()) popupScroll_ = y + h - box.Height();
      return;
    }
    y += h;
  }
}

void Combo::PaintStatusImage(cairo_t* cr) {
  // The arrow of the box's picture goes to the side where the text ends, as the text
  // padding does right to left: the picture is drawn mirrored there.
  if (IsRightToLeft()) {
    cairo_save(cr);
    // Together with the scale this maps x to left + right - x, so the box lands on itself: in a
    // box from 100 to 200, x = 190 is drawn at 110.
    cairo_translate(cr, Pos().left + Pos().right, 0);
    cairo_scale(cr, -1, 1);
    PaintStatePicture(cr);
    cairo_restore(cr);
    return;
  }
  PaintStatePicture(cr);
}

// Tries the state's own picture, then the matching part of the strip, then the normal picture. An
// open list counts as pushed.
void Combo::PaintStatePicture(cairo_t* cr) {
  int state = !IsEnabled() ? 3 : dropped_ ? 2 : IsHot() ? 1 : 0;
  if (!images_[state].Empty() && DrawImage(cr, images_[state], Pos())) return;
  if (!stateImage_.Empty() && DrawImage(cr, stateImage_, Pos(), state < stateCount_ ? state : 0, stateCount_)) return;
  if (state != 0) DrawImage(cr, images_[0], Pos());
}

void Combo::PaintContent(cairo_t* cr) {
  if (selected_ < 0 || selected_ >= static_cast<int>(items_.size())) return;
  Control::SetText(items_[selected_].text);
  const Rect box = TextBox();
  if (Text().empty() || box.IsEmpty() || !GetWindow()) return;
  const TextLayout layout = LayoutEntry(Text(), EffectiveStyle(), box);
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  cairo_clip(cr);
  layout.Draw(cr);
  cairo_restore(cr);
}

// Leading blanks are measured apart and turned into an indent on the starting side, then the
// remaining text is laid out in the narrowed box. If two blanks measure 8, "  abc" starts 8 in
// from the left, or from the right in right-to-left text.
TextLayout Combo::LayoutEntry(const std::string& text, const TextStyle& style, const Rect& box) const {
  const FontTable& fonts = GetWindow()->Fonts();
  // For a text of blanks alone the search yields npos, which the minimum turns into the text's
  // length; such a text is laid out whole.
  const size_t blanks = std::min(text.find_first_not_of(' '), text.size());
  // Only where the text stands at the edge it starts from (the right one right to left).
  const bool atStart = style.align == (style.rtl ? HAlign::RIGHT : HAlign::LEFT);
  if (blanks == 0 || blanks == text.size() || style.markup || style.wrap || !atStart)
    return LayoutText(fonts, text, style, box);
  TextStyle plain = style;
  plain.rtl = false;
  // Capped at the box width, so a deep indent cannot turn the remaining box inside out.
  const int indent = std::min(LayoutText(fonts, std::string(blanks, ' '), plain, box).Width(), box.Width());
  Rect rest = box;
  if (style.rtl) rest.right -= indent;
  else rest.left += indent;
  return LayoutText(fonts, text.substr(blanks), style, rest);
}

void Combo::PaintPopup(cairo_t* cr) {
  if (!dropped_ || !GetWindow()) return;
  Rect box = PopupBox();
  FillRect(cr, box, dropBk_);
  DrawBorder(cr, box, Rect{1, 1, 1, 1}, dropBorder_);
  Rect inner = PopupRows();
  if (Rect bar = PopupBar(); !bar.IsEmpty()) {
    FillRect(cr, bar, Color{0xfff3f3f3});
    FillRect(cr, PopupThumb(), thumbDrag_ ? Color{0xff8a8a8a} : Color{0xffc2c2c2}, Size{3, 3});
  }
  cairo_save(cr);
  cairo_rectangle(cr, inner.left, inner.top, inner.Width(), inner.Height());
  cairo_clip(cr);
  int y = inner.top - popupScroll_;
  TextStyle style = EffectiveStyle();
  style.font = itemFont_ >= 0 ? itemFont_ : Font();
  style.markup = false;
  style.wrap = false;
  // Every entry starts at the same edge: the left, or the right in a right-to-left window.
  style.align = style.rtl ? HAlign::RIGHT : HAlign::LEFT;
  style.valign = VAlign::CENTER;
  const Rect padding =
      style.rtl ? Rect{itemPadding_.right, itemPadding_.top, itemPadding_.left, itemPadding_.bottom} : itemPadding_;
  for (size_t i : VisibleItems()) {
    int h = ItemHeight(items_[i]);
    Rect row{inner.left, y, inner.right, y + h};
    // Advanced before the skip below, so rows out of view still take up their height.
    y += h;
    if (row.bottom < inner.top || row.top > inner.bottom) continue;
    bool sel = static_cast<int>(i) == selected_, hot = static_cast<int>(i) == hotItem_;
    if (hot) FillRect(cr, row, itemHotBk_);
    // Painted after the hover colour, so the selection lies on top when a row is both; the text
    // colours follow the same precedence.
    if (sel) FillRect(cr, row, itemSelBk_);
    TextStyle s = style;
    if (sel && itemSelTextColor_) s.color = *itemSelTextColor_;
    else if (hot && itemHotTextColor_) s.color = *itemHotTextColor_;
    else if (itemTextColor_) s.color = *itemTextColor_;
    TextLayout t = LayoutEntry(items_[i].text, s, row.Deflate(padding));
    t.Draw(cr);
  }
  cairo_restore(cr);
}

void Combo::PopupEvent(InputEvent& e) {
  switch (e.type) {
    case InputEvent::BUTTON_DOWN: {
      const Rect bar = PopupBar();
      if (e.button != 1 || bar.IsEmpty() || !bar.Contains(e.pt)) break;
      const Rect thumb = PopupThumb();
      if (thumb.Contains(e.pt)) {
        thumbDrag_ = true;
        dragStartY_ = e.pt.y;
        dragStartScroll_ = popupScroll_;
      } else {
        // A click on the track turns a page towards it.
        const int page = PopupRows().Height();
        ScrollPopupTo(popupScroll_ + (e.pt.y < thumb.top ? -page : page));
      }
      Invalidate();
      break;
    }
    case InputEvent::MOUSE_MOVE: {
      if (thumbDrag_) {
        const int free = std::max(1, PopupBar().Height() - PopupThumb().Height());
        const int range = std::max(0, PopupContentHeight() - PopupRows().Height());
        // Pointer travel is scaled from the track's free length to the scroll range: with 75 free
        // and a range of 300, 10 pixels move the list by 40. Counting from the start of the drag
        // keeps rounding from adding up.
        ScrollPopupTo(dragStartScroll_ + (e.pt.y - dragStartY_) * range / free);
        break;
      }
      int item = ItemAt(e.pt);
      // Off the rows ItemAt gives -1 and the last hot row stays, so Return can still choose it.
      if (item != hotItem_ && item >= 0) {
        hotItem_ = item;
        Invalidate();
      }
      break;
    }
    case InputEvent::BUTTON_UP: {
      // Ending a drag, or releasing over the bar, must not pick an item, even if the pointer is
      // over a row by then.
      if (thumbDrag_ || PopupBar().Contains(e.pt)) {
        thumbDrag_ = false;
        Invalidate();
        break;
      }
      int item = ItemAt(e.pt);
      if (e.button == 1 && item >= 0) {
        // Closed before the selection is reported, so "itemselect" goes out with the list already
        // down.
        DropDown(false);
        SelectItem(item, true);
      }
      break;
    }
    // One wheel step moves three rows of the default height; a positive wheel value scrolls
    // towards the top.
    case InputEvent::WHEEL: ScrollPopupTo(popupScroll_ - e.wheel * itemHeight_ * 3); break;
    default: break;
  }
}

void Combo::DoEvent(InputEvent& e) {
  if (!IsEnabled()) return;
  // Moves the hot row of an open list, or the selection of a closed one, over visible items alone
  // and without wrapping. With no usable current item, stepping down lands on the first (-1 + 1 =
  // 0) and stepping up on the last.
  auto step = [&](int dir) {
    std::vector<size_t> vis = VisibleItems();
    if (vis.empty()) return;
    int cur = dropped_ ? hotItem_ : selected_;
    auto it = std::find(vis.begin(), vis.end(), static_cast<size_t>(std::max(cur, 0)));
    int pos =
        it == vis.end() || cur < 0 ? (dir > 0 ? -1 : static_cast<int>(vis.size())) : static_cast<int>(it - vis.begin());
    pos = std::clamp(pos + dir, 0, static_cast<int>(vis.size()) - 1);
    if (dropped_) {
      hotItem_ = static_cast<int>(vis[pos]);
      EnsureVisible(hotItem_);
      Invalidate();
    } else {
      SelectItem(static_cast<int>(vis[pos]), true);
    }
  };
  switch (e.type) {
    case InputEvent::MOUSE_ENTER:
    case InputEvent::MOUSE_LEAVE:
    case InputEvent::SET_FOCUS:
    case InputEvent::KILL_FOCUS:
      Control::DoEvent(e);
      // Losing the focus closes the list without changing the selection.
      if (e.type == InputEvent::KILL_FOCUS) DropDown(false);
      Invalidate();
      break;
    case InputEvent::BUTTON_DOWN:
      if (e.button == 1) DropDown(!dropped_);
      break;
    case InputEvent::WHEEL:
      if (dropped_) PopupEvent(e);
      else step(e.wheel > 0 ? -1 : 1);
      break;
    case InputEvent::KEY_DOWN:
      if (e.key == KEY_UP) step(-1);
      else if (e.key == KEY_DOWN) step(1);
      else if (e.key == KEY_ESCAPE) DropDown(false);
      else if (e.key == KEY_RETURN || e.key == KEY_SPACE) {
        if (dropped_) {
          // Copied first, because DropDown(false) resets hotItem_ to -1. If no row was hot,
          // SelectItem refuses the -1 and the choice stays.
          int item = hotItem_;
          DropDown(false);
          SelectItem(item, true);
        } else {
          DropDown(true);
        }
      }
      break;
    default: break;
  }
}

}  // namespace ui
