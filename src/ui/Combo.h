#pragma once
// A drop-down list: the closed box shows the selected entry; the open list is painted
// over the window and takes input first.
#include <optional>
#include <string>
#include <vector>

#include "ui/TextControl.h"

namespace ui {

struct ComboItem {
  std::string text, tooltip, userData, name;
  bool visible = true;
  int height = 0;  // 0: the combo's item height
};

class Combo : public TextControl {
 public:
  Combo();
  std::string_view Kind() const override { return "Combo"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  void AddItem(ComboItem item);
  size_t ItemCount() const { return items_.size(); }
  ComboItem* Item(size_t i) { return i < items_.size() ? &items_[i] : nullptr; }
  int CurSel() const { return selected_; }
  // Selects entry `index` (visible ones only); sends "itemselect" when notify and it changed.
  bool SelectItem(int index, bool notify = true);
  void SetItemVisible(size_t index, bool visible);
  bool IsDropped() const { return dropped_; }
  // The entry the arrows are on in the open list (-1 when closed or none).
  int HotItem() const { return dropped_ ? hotItem_ : -1; }
  void DropDown(bool open);
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override { return true; }
  // The drop-down is painted over the whole window and takes input first while open.
  void PaintPopup(cairo_t* cr);
  bool PopupContains(Point p) const;
  void PopupEvent(InputEvent& e);
  Rect PopupBox() const;
  std::string HotItemTooltip() const {
    return dropped_ && hotItem_ >= 0 && hotItem_ < static_cast<int>(items_.size()) ? items_[hotItem_].tooltip
                                                                                   : std::string();
  }
  // Window rectangle of entry `index` in the open drop-down (programmatic clicks).
  std::optional<Rect> ItemBox(size_t index) const;

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintStatePicture(cairo_t* cr);
  void PaintContent(cairo_t* cr) override;
  std::vector<size_t> VisibleItems() const;
  // An entry laid out in box. Its leading blanks become an indent in the style's own
  // font: a blank takes the font of the script after it, whose blank may be wider or
  // narrower, and the entries would not start at one edge.
  TextLayout LayoutEntry(const std::string& text, const TextStyle& style, const Rect& box) const;
  int ItemHeight(const ComboItem& item) const { return item.height > 0 ? item.height : itemHeight_; }
  int ItemAt(Point p) const;
  void EnsureVisible(int index);
  // The open list: the rows' area, and the scroll bar beside it when the entries are
  // more than the list shows (empty otherwise).
  Rect PopupRows() const;
  Rect PopupBar() const;
  Rect PopupThumb() const;
  int PopupContentHeight() const;
  void ScrollPopupTo(int y);

 private:
  std::vector<ComboItem> items_;
  int selected_ = -1;
  bool dropped_ = false;
  int hotItem_ = -1;
  int popupScroll_ = 0;
  bool thumbDrag_ = false;
  int dragStartY_ = 0, dragStartScroll_ = 0;
  static constexpr int POPUP_BAR_WIDTH = 8;
  ImageSpec images_[4];
  ImageSpec stateImage_;
  int stateCount_ = 4;
  Size dropSize_{0, 300};
  Color dropBk_{0xffffffff}, dropBorder_{0xffcccccc};
  int itemHeight_ = 28;
  int itemFont_ = -1;
  std::optional<Color> itemTextColor_, itemSelTextColor_, itemHotTextColor_;
  Color itemSelBk_{0xffe5f1fb}, itemHotBk_{0xfff0f0f0};
  Rect itemPadding_{10, 0, 4, 0};
};

}  // namespace ui
