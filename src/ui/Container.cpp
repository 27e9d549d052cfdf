/*
 * Owns a list of child controls, places them inside the inset box, scrolls them vertically and
 * passes painting and hit tests down to them. SetPos drives the layout: it runs LayoutChildren,
 * records the content height, then places the floating children. The scroll bar geometry, the
 * scroll range and HasScrollBar read that height, so they are current only after a layout.
 * Scrolling moves the children themselves, so a new offset goes through SetPos again. LayoutFlow
 * and LayoutRun do the arithmetic for boxes in either direction.
 */
#include "ui/Container.h"

#include <algorithm>

#include "ui/Paint.h"
#include "ui/Window.h"

namespace ui {

// A value that fails to parse leaves the old setting in place. Names not handled here fall through
// to Control, which has the last word on UNKNOWN.
AttrResult Container::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") {
    auto r = ParseRect(value);
    if (!r) return AttrResult::BAD_VALUE;
    inset_ = *r;
    return AttrResult::OK;
  }
  if (name == "childpadding") {
    auto v = ParseInt(value);
    if (!v) return AttrResult::BAD_VALUE;
    childPadding_ = *v;
    return AttrResult::OK;
  }
  if (name == "childalign") {
    auto v = ParseHAlign(value);
    if (!v) return AttrResult::BAD_VALUE;
    childAlign_ = *v;
    return AttrResult::OK;
  }
  if (name == "childvalign") {
    auto v = ParseVAlign(value);
    if (!v) return AttrResult::BAD_VALUE;
    childVAlign_ = *v;
    return AttrResult::OK;
  }
  if (name == "vscrollbar") {
    auto b = ParseBool(value);
    if (!b) return AttrResult::BAD_VALUE;
    vscroll_ = *b;
    return AttrResult::OK;
  }
  if (name == "scrollbarstyle") {
    // Only the name is kept; the style itself arrives through SetScrollBarStyle.
    barStyleName_ = value;
    return AttrResult::OK;
  }
  return Control::SetAttribute(name, value);
}

// Takes ownership; the child must not be null. A child added last is painted last and hit first.
void Container::Add(std::unique_ptr<Control> child) {
  child->parent_ = this;
  child->AttachWindow(GetWindow());
  children_.push_back(std::move(child));
  NeedLayout();
}

// Hands ownership back to the caller, or returns null when the control is not a direct child.
std::unique_ptr<Control> Container::Remove(Control* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() != child) continue;
    std::unique_ptr<Control> out = std::move(*it);
    children_.erase(it);
    // The window is told about the whole subtree, not just its root, before the links to parent
    // and window are cut.
    if (GetWindow()) out->ForEach([this](Control& c) { GetWindow()->ForgetControl(&c); });
    out->parent_ = nullptr;
    out->AttachWindow(nullptr);
    NeedLayout();
    return out;
  }
  return nullptr;
}

int Container::IndexOf(const Control* c) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == c) return static_cast<int>(i);
  return -1;
}

void Container::AttachWindow(Window* w) {
  Control::AttachWindow(w);
  for (auto& c : children_) c->AttachWindow(w);
}

// Searches depth first, starting with this container, so with duplicate names the first in tree
// order wins.
Control* Container::FindControl(std::string_view name) {
  if (Name() == name) return this;
  for (auto& c : children_)
    if (Control* found = c->FindControl(name)) return found;
  return nullptr;
}

// Visits the parent before its children. The callback must not add or remove children, which would
// invalidate the running loop.
void Container::ForEach(const std::function<void(Control&)>& fn) {
  fn(*this);
  for (auto& c : children_) c->ForEach(fn);
}

// The result is in left-to-right coordinates; callers pass it through Mirrored before using it on
// screen. A bar wider than the box leaves an empty width, not a negative one.
Rect Container::ContentBox(bool withBar) const {
  Rect box = Pos().Deflate(inset_);
  if (withBar) box.right = std::max(box.left, box.right - barStyle_.width);
  return box;
}

int Container::ScrollRange() const { return std::max(0, contentHeight_ - ContentBox(true).Height()); }

void Container::SetScrollPos(int y) {
  // Without vertical scrolling the only valid offset is 0.
  y = std::clamp(y, 0, vscroll_ ? ScrollRange() : 0);
  if (y == scrollY_) return;
  scrollY_ = y;
  // The offset is part of each child's position, so the children have to be laid out again.
  SetPos(Pos());
  Invalidate();
}

// Lays out at full width first. If the content is too tall, a second pass leaves room for the bar,
// since narrower children may change the height. With a view of 100 and content of 260 the range
// is 160, so an old offset of 200 drops to 160 and a third pass moves the children there.
void Container::SetPos(const Rect& r) {
  Control::SetPos(r);
  Rect box = ContentBox(false);
  contentHeight_ = LayoutChildren(box);
  if (vscroll_ && contentHeight_ > box.Height()) {
    box = ContentBox(true);
    int range = std::max(0, LayoutChildren(box) - box.Height());
    if (scrollY_ > range) {
      scrollY_ = range;
      LayoutChildren(box);
    }
    contentHeight_ = range + box.Height();
  } else if (scrollY_ != 0) {
    // The content fits or scrolling is off, but the children were just placed with the old offset,
    // so they are placed once more at 0.
    scrollY_ = 0;
    contentHeight_ = LayoutChildren(box);
  }
  PlaceFloating(box);
}

// Runs after the flow so that it uses the final scroll offset. The position is relative to the
// content box; an axis whose far edge is not beyond its near edge takes the child's fixed size
// instead.
void Container::PlaceFloating(const Rect& box) {
  for (auto& c : children_) {
    if (!c->IsVisible() || !c->IsFloat()) continue;
    const Rect& fp = c->FloatPos();
    int w = fp.right > fp.left ? fp.Width() : c->FixedWidth();
    int h = fp.bottom > fp.top ? fp.Height() : c->FixedHeight();
    int x = box.left + fp.left, y = box.top + fp.top - scrollY_;
    c->SetPos(Mirrored(Rect{x, y, x + w, y + h}));
  }
}

Rect Container::BarBox() const {
  Rect box = ContentBox(true);
  return Mirrored(Rect{box.right, box.top, box.right + barStyle_.width, box.bottom});
}

// Reflecting about the centre keeps the width: in a container from 100 to 300 the axis sum is 400,
// so 110..150 becomes 250..290. Applying it twice gives back the original.
Rect Container::Mirrored(const Rect& r) const {
  if (!IsRightToLeft()) return r;
  const int axis = Pos().left + Pos().right;
  return Rect{axis - r.right, r.top, axis - r.left, r.bottom};
}

// The thumb is to the bar as the view is to the content. With a view of 200 and content of 800 it
// is 50 long, and an offset of 300 out of 600 puts it 75 below the top. The products are 64-bit to
// avoid overflow, and the minimum length gives way when the bar itself is shorter.
Rect Container::ThumbBox() const {
  Rect bar = BarBox();
  int view = bar.Height();
  if (contentHeight_ <= 0 || view <= 0) return bar;
  int len = std::max(barStyle_.minThumb, static_cast<int>(static_cast<int64_t>(view) * view / contentHeight_));
  len = std::min(len, view);
  int range = ScrollRange();
  int top = bar.top + (range > 0 ? static_cast<int>(static_cast<int64_t>(view - len) * scrollY_ / range) : 0);
  return Rect{bar.left, top, bar.right, top + len};
}

void Container::PaintChildren(cairo_t* cr) {
  cairo_save(cr);
  if (vscroll_) {
    Rect clip = Mirrored(ContentBox(HasScrollBar()));
    cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
    cairo_clip(cr);
  }
  for (auto& c : children_)
    if (c->IsVisible() && ShowsChild(c.get())) c->Paint(cr);
  // Lifts the clip first, because the bar lies outside the clipped content area.
  cairo_restore(cr);
  if (HasScrollBar()) {
    Rect bar = BarBox();
    FillRect(cr, bar, barStyle_.bkColor);
    DrawImage(cr, barStyle_.bkImage, bar);
    Rect thumb = ThumbBox();
    // A missing pushed image falls back to the hot one if the thumb is hot, otherwise to the
    // normal one; colours are used only when no image is drawn.
    const ImageSpec& img = thumbDrag_ && !barStyle_.thumbPushedImage.Empty() ? barStyle_.thumbPushedImage
                           : thumbHot_ && !barStyle_.thumbHotImage.Empty()   ? barStyle_.thumbHotImage
                                                                             : barStyle_.thumbImage;
    if (!DrawImage(cr, img, thumb)) {
      Color c = thumbDrag_ ? barStyle_.thumbPushedColor : thumbHot_ ? barStyle_.thumbHotColor : barStyle_.thumbColor;
      FillRect(cr, thumb.Deflate(Rect{1, 0, 1, 0}), c, Size{4, 4});
    }
  }
}

// The bar is tested before the children and answers even when the container ignores the mouse.
// Children are tried in reverse paint order so the topmost wins, and scrolled-out parts cannot be
// hit.
Control* Container::HitTest(Point p) {
  if (!IsVisible() || !Pos().Contains(p)) return nullptr;
  if (HasScrollBar() && BarBox().Contains(p)) return this;
  bool inClip = !vscroll_ || Mirrored(ContentBox(HasScrollBar())).Contains(p);
  if (inClip) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      Control* c = it->get();
      if (!c->IsVisible() || !ShowsChild(c)) continue;
      if (Control* hit = c->HitTest(p)) return hit;
    }
  }
  return IsMouseEnabled() ? this : nullptr;
}

void Container::DoEvent(InputEvent& e) {
  Control::DoEvent(e);
  if (!vscroll_) return;
  switch (e.type) {
    // A positive wheel value scrolls towards the top, 50 units per step; SetScrollPos does the
    // clamping.
    case InputEvent::WHEEL: SetScrollPos(scrollY_ - e.wheel * 50); break;
    case InputEvent::BUTTON_DOWN:
      if (!HasScrollBar() || !BarBox().Contains(e.pt)) break;
      if (ThumbBox().Contains(e.pt)) {
        thumbDrag_ = true;
        // Moves are measured from this starting point, so rounding does not add up during a drag.
        dragStartY_ = e.pt.y;
        dragStartScroll_ = scrollY_;
        Invalidate();
      } else {  // a click on the track pages towards it
        int page = ContentBox(true).Height();
        SetScrollPos(scrollY_ + (e.pt.y < ThumbBox().top ? -page : page));
      }
      break;
    case InputEvent::MOUSE_MOVE:
      if (thumbDrag_) {
        Rect bar = BarBox();
        // The inverse of the ThumbBox mapping: with 150 of free travel and a range of 600,
        // dragging by 30 scrolls by 120. A thumb that fills the bar has no travel, and the check
        // avoids dividing by zero.
        int free = bar.Height() - ThumbBox().Height();
        if (free > 0)
          SetScrollPos(dragStartScroll_ +
                       static_cast<int>(static_cast<int64_t>(e.pt.y - dragStartY_) * ScrollRange() / free));
      } else if (HasScrollBar()) {
        bool hot = ThumbBox().Contains(e.pt);
        if (hot != thumbHot_) {
          thumbHot_ = hot;
          Invalidate();
        }
      }
      break;
    case InputEvent::BUTTON_UP:
      if (thumbDrag_) {
        thumbDrag_ = false;
        Invalidate();
      }
      break;
    case InputEvent::MOUSE_LEAVE:
      // Only the highlight ends here; a drag goes on until the button is released.
      if (thumbHot_) {
        thumbHot_ = false;
        Invalidate();
      }
      break;
    default: break;
  }
}

namespace {

// The shared layout of vertical and horizontal boxes, written for the vertical case:
// `main` is the axis the children follow, `cross` the other one.
struct Axis {
  bool vertical;
  int Start(const Rect& r) const { return vertical ? r.top : r.left; }
  int Length(const Rect& r) const { return vertical ? r.Height() : r.Width(); }
  int CrossStart(const Rect& r) const { return vertical ? r.left : r.top; }
  int CrossLength(const Rect& r) const { return vertical ? r.Width() : r.Height(); }
  int Fixed(const Control& c) const { return vertical ? c.FixedHeight() : c.FixedWidth(); }
  int CrossFixed(const Control& c) const { return vertical ? c.FixedWidth() : c.FixedHeight(); }
  int Min(const Control& c) const { return vertical ? c.MinHeight() : c.MinWidth(); }
  int Max(const Control& c) const { return vertical ? c.MaxHeight() : c.MaxWidth(); }
  int PadBefore(const Control& c) const { return vertical ? c.Padding().top : c.Padding().left; }
  int PadAfter(const Control& c) const { return vertical ? c.Padding().bottom : c.Padding().right; }
  int CrossPadBefore(const Control& c) const { return vertical ? c.Padding().left : c.Padding().top; }
  int CrossPadAfter(const Control& c) const { return vertical ? c.Padding().right : c.Padding().bottom; }
  Rect Make(int main, int mainLen, int cross, int crossLen) const {
    return vertical ? Rect{cross, main, cross + crossLen, main + mainLen}
                    : Rect{main, cross, main + mainLen, cross + crossLen};
  }
};

// childAlign: 0 start, 1 centre, 2 end, for children shorter than the cross length;
// groupAlign: the same for the whole run when nothing stretches.
int LayoutRun(const Container& owner, const std::vector<Control*>& kids, const Rect& box, const Axis& ax, int gap,
              int scroll, int crossAlign, int groupAlign, bool scrolling) {
  // Also keeps the unsigned size() - 1 below from wrapping.
  if (kids.empty()) return 0;
  int fixedTotal = gap * static_cast<int>(kids.size() - 1);
  int stretchCount = 0;
  for (Control* c : kids) {
    fixedTotal += ax.PadBefore(*c) + ax.PadAfter(*c);
    // A size of 0 or less on the main axis marks the child as stretched.
    if (ax.Fixed(*c) > 0) fixedTotal += ax.Fixed(*c);
    else ++stretchCount;
  }
  int remaining = std::max(0, ax.Length(box) - fixedTotal);
  // Stretched children share what is left; a clamped one gives back its excess.
  std::vector<int> sizes(kids.size(), 0);
  int left = remaining, open = stretchCount;
  std::vector<bool> done(kids.size(), false);
  // With 300 for three children and one limited to 60, the other two end at 120 each. Another pass
  // is needed because a clamp changes the share of children already looked at.
  for (int pass = 0; pass < 3 && open > 0; ++pass) {
    bool clamped = false;
    for (size_t i = 0; i < kids.size(); ++i) {
      if (ax.Fixed(*kids[i]) > 0 || done[i]) continue;
      // A scrolling run has no length to fill, so stretched children get just their minimum.
      int share = scrolling ? 0 : left / std::max(1, open);
      // Raising the maximum to the minimum keeps std::clamp valid; the minimum wins a conflict.
      int v = std::clamp(share, ax.Min(*kids[i]), std::max(ax.Min(*kids[i]), ax.Max(*kids[i])));
      if (v != share) {
        sizes[i] = v;
        done[i] = true;
        left -= v;
        --open;
        clamped = true;
      }
    }
    if (!clamped) break;
  }
  int used = fixedTotal;
  int lastOpen = -1;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (ax.Fixed(*kids[i]) > 0) sizes[i] = ax.Fixed(*kids[i]);
    else if (!done[i]) {
      sizes[i] = scrolling ? 0 : left / std::max(1, open);
      lastOpen = static_cast<int>(i);
    }
    // Fixed sizes are already in fixedTotal.
    if (ax.Fixed(*kids[i]) <= 0) used += sizes[i];
  }
  // The rounding remainder goes to the last stretched child, so the run fills the box.
  if (lastOpen >= 0 && !scrolling) {
    // For example, 100 split three ways gives 33 each, and the last one becomes 34.
    int extra = ax.Length(box) - used;
    if (extra > 0) {
      sizes[lastOpen] += extra;
      used += extra;
    }
  }
  int pos = ax.Start(box) - scroll;
  if (stretchCount == 0 && used < ax.Length(box)) {
    if (groupAlign == 1) pos += (ax.Length(box) - used) / 2;
    else if (groupAlign == 2) pos += ax.Length(box) - used;
  }
  // Taken after alignment, so the returned extent covers the run without the space before it.
  int start = pos;
  for (size_t i = 0; i < kids.size(); ++i) {
    Control* c = kids[i];
    pos += ax.PadBefore(*c);
    int avail = ax.CrossLength(box) - ax.CrossPadBefore(*c) - ax.CrossPadAfter(*c);
    int crossLen = ax.CrossFixed(*c) > 0 ? ax.CrossFixed(*c) : std::max(0, avail);
    int cross = ax.CrossStart(box) + ax.CrossPadBefore(*c);
    if (ax.CrossFixed(*c) > 0 && crossLen < avail) {
      if (crossAlign == 1) cross += (avail - crossLen) / 2;
      else if (crossAlign == 2) cross += avail - crossLen;
    }
    // Everything above is computed left to right; mirroring happens only at this point.
    c->SetPos(owner.Mirrored(ax.Make(pos, sizes[i], cross, crossLen)));
    pos += sizes[i] + ax.PadAfter(*c) + gap;
  }
  return pos - gap - start;
}

// The pointers do not own the children and serve a single layout pass.
std::vector<Control*> FlowChildren(const std::vector<std::unique_ptr<Control>>& children) {
  std::vector<Control*> out;
  for (auto& c : children)
    if (c->IsVisible() && !c->IsFloat()) out.push_back(c.get());
  return out;
}

int HIndex(HAlign a) { return a == HAlign::LEFT ? 0 : a == HAlign::CENTER ? 1 : 2; }
int VIndex(VAlign a) { return a == VAlign::TOP ? 0 : a == VAlign::CENTER ? 1 : 2; }

}  // namespace

// The two alignments swap roles with the direction: the one across the flow places each child, the
// one along it moves the whole run. Only a vertical flow takes the scroll offset.
int Container::LayoutFlow(const Rect& box, Flow flow) {
  if (flow == Flow::VERTICAL)
    return LayoutRun(*this, FlowChildren(children_), box, Axis{true}, childPadding_, scrollY_, HIndex(childAlign_),
                     VIndex(childVAlign_), vscroll_);
  return LayoutRun(*this, FlowChildren(children_), box, Axis{false}, childPadding_, 0, VIndex(childVAlign_),
                   HIndex(childAlign_), false);
}

}  // namespace ui
