#pragma once
// A control that holds others: adding and removing children, finding them by name,
// hit tests and painting through the tree, and vertical scrolling with a scroll bar.
// The kinds of container decide where the children go (LayoutChildren).
#include <memory>
#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/Text.h"

namespace ui {

struct ScrollBarStyle {
  int width = 8;
  Color bkColor{0};
  ImageSpec bkImage;
  Color thumbColor{0xffc1c1c1}, thumbHotColor{0xffa8a8a8}, thumbPushedColor{0xff8f8f8f};
  ImageSpec thumbImage, thumbHotImage, thumbPushedImage;
  int minThumb = 20;
};

class Container : public Control {
 public:
  std::string_view Kind() const override { return "Container"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  void Add(std::unique_ptr<Control> child);
  std::unique_ptr<Control> Remove(Control* child);
  size_t Count() const { return children_.size(); }
  Control* At(size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
  int IndexOf(const Control* c) const;
  void AttachWindow(Window* w) override;
  Control* FindControl(std::string_view name) override;
  void ForEach(const std::function<void(Control&)>& fn) override;
  void SetPos(const Rect& r) override;
  Control* HitTest(Point p) override;
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override { return HasScrollBar(); }
  void PaintChildren(cairo_t* cr) override;
  // Whether a child is shown by this container (tab pages).
  virtual bool ShowsChild(const Control* c) const { return true; }

  const Rect& Inset() const { return inset_; }
  int ChildPadding() const { return childPadding_; }
  // Vertical scrolling.
  bool CanScroll() const { return vscroll_; }
  bool HasScrollBar() const { return vscroll_ && contentHeight_ > ContentBox(false).Height(); }
  int ScrollPos() const { return scrollY_; }
  // In a right-to-left window the children are placed mirrored inside this box: `r`
  // reflected about the box's vertical centre line (unchanged left to right).
  Rect Mirrored(const Rect& r) const;
  int ScrollRange() const;
  void SetScrollPos(int y);
  // The part of the box the children are seen in (inside the inset, beside the bar).
  Rect ViewBox() const { return Mirrored(ContentBox(HasScrollBar())); }
  void SetScrollBarStyle(const ScrollBarStyle& s) { barStyle_ = s; }
  const std::string& ScrollBarStyleName() const { return barStyleName_; }

 protected:
  enum class Flow { VERTICAL, HORIZONTAL };

  Rect ContentBox(bool withBar) const;
  // Places the visible, non-floating children in `box`; returns the content extent along
  // the main axis (for scrolling).
  virtual int LayoutChildren(const Rect& box) { return 0; }
  // The children one after the other along `flow`: fixed sizes first, the rest shared
  // among the stretched ones within their limits (the box layouts).
  int LayoutFlow(const Rect& box, Flow flow);
  void PlaceFloating(const Rect& box);
  Rect BarBox() const;
  Rect ThumbBox() const;

 private:
  std::vector<std::unique_ptr<Control>> children_;
  Rect inset_{};
  int childPadding_ = 0;
  HAlign childAlign_ = HAlign::LEFT;
  VAlign childVAlign_ = VAlign::TOP;
  bool vscroll_ = false;
  int scrollY_ = 0;
  int contentHeight_ = 0;
  std::string barStyleName_;
  ScrollBarStyle barStyle_;
  bool thumbHot_ = false, thumbDrag_ = false;
  int dragStartY_ = 0, dragStartScroll_ = 0;
};

}  // namespace ui
