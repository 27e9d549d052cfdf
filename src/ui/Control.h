#pragma once
// The control tree of a window. Every control has a box in window coordinates that
// the layout sets; containers place their children; the window routes input to the
// control under the mouse (or with the focus) and paints the tree when it changed.
#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Attr.h"
#include "ui/Geometry.h"
#include "ui/Text.h"

namespace ui {

class Window;
class Container;

enum Key {
  KEY_NONE = 0, KEY_RETURN, KEY_ESCAPE, KEY_TAB, KEY_BACKSPACE, KEY_DELETE, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN,
  KEY_HOME, KEY_END, KEY_PAGEUP, KEY_PAGEDOWN, KEY_SPACE, KEY_A, KEY_C, KEY_V, KEY_X
};
enum KeyMod : unsigned { MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4 };

struct InputEvent {
  enum Type { MOUSE_ENTER, MOUSE_LEAVE, MOUSE_MOVE, BUTTON_DOWN, BUTTON_UP, WHEEL, KEY_DOWN, TEXT_INPUT, SET_FOCUS, KILL_FOCUS };
  InputEvent() = default;
  explicit InputEvent(Type t, Point p = {}) : type(t), pt(p) {}
  Type type = MOUSE_MOVE;
  Point pt{};
  int button = 1;  // 1 left, 2 middle, 3 right
  int wheel = 0;   // notches, positive = away from the user (scroll up)
  Key key = KEY_NONE;
  unsigned mods = 0;
  std::string text;
};

enum class AttrResult { OK, UNKNOWN, BAD_VALUE };

class Control {
 public:
  Control() = default;
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual std::string_view Kind() const { return "Control"; }
  virtual AttrResult SetAttribute(std::string_view name, std::string_view value);

  // Tree.
  const std::string& Name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  Container* Parent() const { return parent_; }
  Window* GetWindow() const { return window_; }
  virtual void AttachWindow(Window* w) { window_ = w; }
  virtual Control* FindControl(std::string_view name);
  virtual void ForEach(const std::function<void(Control&)>& fn) { fn(*this); }

  // Geometry. Fixed sizes of 0 mean "stretch".
  const Rect& Pos() const { return pos_; }
  virtual void SetPos(const Rect& r) { pos_ = r; }
  int FixedWidth() const { return fixedWidth_; }
  int FixedHeight() const { return fixedHeight_; }
  void SetFixedWidth(int w);
  void SetFixedHeight(int h);
  int MinWidth() const { return minWidth_; }
  int MinHeight() const { return minHeight_; }
  int MaxWidth() const { return maxWidth_; }
  int MaxHeight() const { return maxHeight_; }
  const Rect& Padding() const { return padding_; }
  bool IsFloat() const { return float_; }
  const Rect& FloatPos() const { return floatPos_; }

  // State.
  const std::string& Text() const { return text_; }
  virtual void SetText(std::string text);
  const std::string& Tooltip() const { return tooltip_; }
  void SetTooltip(std::string t) { tooltip_ = std::move(t); }
  const std::string& UserData() const { return userData_; }
  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool v);
  // Visible and every ancestor shows it (a hidden tab page hides its controls).
  bool IsShown() const;
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool e);
  bool IsMouseEnabled() const { return mouse_; }
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  bool IsFocused() const { return focused_; }
  virtual bool IsFocusable() const { return tabStop_ && visible_ && enabled_; }
  // Part of the caption area's "not draggable" set (buttons, edits, links...).
  virtual bool IsInteractive() const { return false; }
  const ImageSpec& BkImage() const { return bkImage_; }
  void SetBkImage(std::string_view imageSpec);
  Color BkColor() const { return bkColor_; }
  void SetBkColor(Color c);

  // Painting and input.
  virtual void Paint(cairo_t* cr);
  virtual Control* HitTest(Point p);
  virtual void DoEvent(InputEvent& e);
  // Redraw / relayout requests go to the window.
  void Invalidate();
  void NeedLayout();

  // Text that does not fit its box (the preview tool's overflow check): true with the
  // text's size when it overflows; also counts glyphs no font had.
  struct TextCheck {
    bool hasText = false;
    bool overflow = false;
    int textWidth = 0, textHeight = 0, boxWidth = 0, boxHeight = 0;
    int unknownGlyphs = 0;
  };
  virtual TextCheck CheckText() const { return {}; }

  friend class Window;
  friend class Container;

 protected:
  virtual void PaintBackground(cairo_t* cr);
  virtual void PaintStatusImage(cairo_t* cr) {}
  virtual void PaintContent(cairo_t* cr) {}
  // Children and their scroll bar, between the content and the fore image.
  virtual void PaintChildren(cairo_t* cr) {}
  virtual void PaintForeImage(cairo_t* cr);
  virtual void PaintBorder(cairo_t* cr);
  void Notify(std::string_view type, uintptr_t wParam = 0, intptr_t lParam = 0, std::string value = {});

  std::string name_, text_, tooltip_, userData_;
  Window* window_ = nullptr;
  Container* parent_ = nullptr;
  Rect pos_{};
  int fixedWidth_ = 0, fixedHeight_ = 0;
  int minWidth_ = 0, minHeight_ = 0, maxWidth_ = 100000, maxHeight_ = 100000;
  Rect padding_{};
  bool float_ = false;
  Rect floatPos_{};
  bool visible_ = true, enabled_ = true, mouse_ = true, tabStop_ = false;
  bool hot_ = false, pushed_ = false, focused_ = false;
  Color bkColor_{0}, bkColor2_{0}, borderColor_{0xff000000};
  ImageSpec bkImage_, foreImage_;
  Rect borderSize_{};
  Size borderRound_{};
};

// Controls with a text: font, colours, alignment, markup with clickable links.
class TextControl : public Control {
 public:
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override;
  TextCheck CheckText() const override;
  int Font() const { return style_.font; }
  void SetTextColor(Color c);
  bool IsMarkup() const { return style_.markup; }
  // Link ranges of the last painted text.
  std::vector<TextLink> Links() const;
  // The box of link `index` (first line) in window coordinates, for programmatic clicks.
  std::optional<Rect> LinkBox(size_t index) const;

 protected:
  void PaintContent(cairo_t* cr) override;
  Rect TextBox() const { return pos_.Deflate(textPadding_); }
  virtual Color CurrentTextColor() const;
  TextStyle EffectiveStyle() const;
  TextLayout MakeLayout() const;

  TextStyle style_;
  bool explicitValign_ = false;
  bool hasTextColor_ = false;
  std::optional<Color> disabledTextColor_;
  Rect textPadding_{};
  int hoverLink_ = -1;
  int pressedLink_ = -1;
};

class Label : public TextControl {
 public:
  std::string_view Kind() const override { return "Label"; }
};

class TextBox : public TextControl {
 public:
  TextBox();
  std::string_view Kind() const override { return "Text"; }
};

class RichEdit : public TextControl {
 public:
  RichEdit();
  std::string_view Kind() const override { return "RichEdit"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
};

class Button : public TextControl {
 public:
  Button();
  std::string_view Kind() const override { return "Button"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override { return true; }
  // What a click does (sends "click"; options change their selection first).
  virtual void Activate();

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintBackground(cairo_t* cr) override;
  Color CurrentTextColor() const override;
  // 0 normal, 1 hot, 2 pushed, 3 disabled; focused draws as hot.
  int VisualState() const;
  bool PaintStateImages(cairo_t* cr, const ImageSpec (&images)[4], const ImageSpec& strip, int stripCount);

  ImageSpec images_[4];  // normal, hot, pushed, disabled
  ImageSpec focusedImage_;
  ImageSpec stateImage_;
  int stateCount_ = 4;
  std::optional<Color> stateTextColors_[3];  // hot, pushed, focused
  std::optional<Color> stateBkColors_[3];    // hot, pushed, disabled
};

class Option : public Button {
 public:
  std::string_view Kind() const override { return "Option"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  const std::string& Group() const { return group_; }
  bool IsSelected() const { return selected_; }
  // Changes the state and sends "selectchanged" (the option of the group that loses the
  // selection first). Without notify, nothing is sent (the skin's initial state).
  void SetSelected(bool selected, bool notify = true);
  void Activate() override;
  void AttachWindow(Window* w) override;

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintBackground(cairo_t* cr) override;
  Color CurrentTextColor() const override;

  std::string group_;
  bool selected_ = false;
  ImageSpec selImages_[4];
  ImageSpec selStateImage_;
  std::optional<Color> selTextColor_, selBkColor_;
};

class CheckBox : public Option {
 public:
  CheckBox();
  std::string_view Kind() const override { return "CheckBox"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  bool IsChecked() const { return selected_; }
  void SetCheck(bool c, bool notify = true) { SetSelected(c, notify); }
};

class Progress : public Control {
 public:
  std::string_view Kind() const override { return "Progress"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  int Value() const { return value_; }
  void SetValue(int v);
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintForeImage(cairo_t*) override {}  // the bar is the fore image
  int min_ = 0, max_ = 100, value_ = 0;
  bool horizontal_ = true;
  std::optional<Color> foreColor_;
};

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
  int ScrollRange() const;
  void SetScrollPos(int y);
  void SetScrollBarStyle(const ScrollBarStyle& s) { barStyle_ = s; }
  const std::string& ScrollBarStyleName() const { return barStyleName_; }

 protected:
  Rect ContentBox(bool withBar) const;
  // Places the visible, non-floating children in `box`; returns the content extent along
  // the main axis (for scrolling).
  virtual int LayoutChildren(const Rect& box) { return 0; }
  void PlaceFloating(const Rect& box);
  Rect BarBox() const;
  Rect ThumbBox() const;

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

class VerticalLayout : public Container {
 public:
  std::string_view Kind() const override { return "VerticalLayout"; }

 protected:
  int LayoutChildren(const Rect& box) override;
};

class HorizontalLayout : public Container {
 public:
  std::string_view Kind() const override { return "HorizontalLayout"; }

 protected:
  int LayoutChildren(const Rect& box) override;
};

class TabLayout : public Container {
 public:
  std::string_view Kind() const override { return "TabLayout"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  int CurSel() const { return selected_; }
  // Shows page `index`; false when there is no such page.
  bool SelectItem(int index);
  bool ShowsChild(const Control* c) const override;

 protected:
  int LayoutChildren(const Rect& box) override;
  int selected_ = 0;
};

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
  void DropDown(bool open);
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override { return true; }
  // The drop-down is painted over the whole window and takes input first while open.
  void PaintPopup(cairo_t* cr);
  bool PopupContains(Point p) const;
  void PopupEvent(InputEvent& e);
  Rect PopupBox() const;
  std::string HotItemTooltip() const {
    return dropped_ && hotItem_ >= 0 && hotItem_ < static_cast<int>(items_.size()) ? items_[hotItem_].tooltip : std::string();
  }
  // Window rectangle of entry `index` in the open drop-down (programmatic clicks).
  std::optional<Rect> ItemBox(size_t index) const;

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintContent(cairo_t* cr) override;
  std::vector<size_t> VisibleItems() const;
  int ItemHeight(const ComboItem& item) const { return item.height > 0 ? item.height : itemHeight_; }
  int ItemAt(Point p) const;
  void EnsureVisible(int index);

  std::vector<ComboItem> items_;
  int selected_ = -1;
  bool dropped_ = false;
  int hotItem_ = -1;
  int popupScroll_ = 0;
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

class Edit : public TextControl {
 public:
  Edit();
  std::string_view Kind() const override { return "Edit"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  void SetText(std::string text) override;
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override { return true; }
  size_t Caret() const { return caret_; }
  // Selected byte range [first, second).
  std::pair<size_t, size_t> Selection() const;
  void SetSelection(size_t anchor, size_t caret);
  void ReplaceSelection(std::string_view text);
  bool IsReadOnly() const { return readOnly_; }

 protected:
  void PaintContent(cairo_t* cr) override;
  std::string DisplayText() const;
  size_t IndexAt(Point p) const;
  size_t PrevChar(size_t i) const;
  size_t NextChar(size_t i) const;
  void MoveCaret(size_t to, bool extend);
  void Changed();

  size_t caret_ = 0, anchor_ = 0;
  int scrollX_ = 0;
  size_t maxChar_ = 255;
  bool readOnly_ = false, password_ = false, selecting_ = false;
  std::string passwordChar_ = "*";
  std::optional<Color> caretColor_;
  Color selBk_{0xff99c9ef};
};

}  // namespace ui
