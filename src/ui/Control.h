#pragma once
// The base of the control tree of a window. Every control has a box in window
// coordinates that the layout sets; containers place their children; the window routes
// input to the control under the mouse (or with the focus) and paints the tree when it
// changed. Each kind of control has a header of its own ("ui/Button.h", ...).
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/Attr.h"
#include "ui/Geometry.h"

namespace ui {

class Window;
class Container;

enum Key {
  KEY_NONE = 0,
  KEY_RETURN,
  KEY_ESCAPE,
  KEY_TAB,
  KEY_BACKSPACE,
  KEY_DELETE,
  KEY_LEFT,
  KEY_RIGHT,
  KEY_UP,
  KEY_DOWN,
  KEY_HOME,
  KEY_END,
  KEY_PAGEUP,
  KEY_PAGEDOWN,
  KEY_SPACE,
  KEY_A,
  KEY_C,
  KEY_V,
  KEY_X
};
enum KeyMod : unsigned { MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4 };

struct InputEvent {
  enum Type {
    MOUSE_ENTER,
    MOUSE_LEAVE,
    MOUSE_MOVE,
    BUTTON_DOWN,
    BUTTON_UP,
    WHEEL,
    KEY_DOWN,
    TEXT_INPUT,
    SET_FOCUS,
    KILL_FOCUS,
    KEY_UP
  };
  InputEvent() = default;
  explicit InputEvent(Type t, Point p = {}) : type(t), pt(p) {}
  Type type = MOUSE_MOVE;
  Point pt{};
  int button = 1;  // 1 left, 2 middle, 3 right
  int wheel = 0;   // notches, positive = away from the user (scroll up)
  Key key = KEY_NONE;
  unsigned mods = 0;
  std::string text;
  // KEY_DOWN and KEY_UP as the display names the key, for screen readers' key listeners:
  // the X keysym and hardware code (0 where the host has none) and the key's name
  // ("Return", "KP_Enter"; a printable key's character).
  unsigned keysym = 0;
  unsigned keycode = 0;
  std::string keyName;
  uint32_t time = 0;
};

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
  // Where the focus ring goes (the whole box unless the control says otherwise).
  virtual Rect FocusBox() const { return pos_; }
  // Part of the caption area's "not draggable" set (buttons, edits, links...).
  virtual bool IsInteractive() const { return false; }
  // The window lays out and writes right to left (Arabic): positions, alignment and
  // the direction of bars are mirrored; pictures are not.
  bool IsRightToLeft() const;
  // What screen readers get beyond the text: a name for a control without one (a key
  // the window translates, see Window::SetAccessibleNames), the name of the control that
  // labels it, and whether it is left out (a picture that only decorates).
  const std::string& AccessibleName() const { return accName_; }
  const std::string& AccessibleLabel() const { return accLabel_; }
  bool AccessibleHidden() const { return accHidden_; }
  // A name the program gives at run time, already in the window's language (a progress
  // bar named by the step it measures); it goes before the layout's.
  const std::string& SpokenName() const { return spokenName_; }
  void SetSpokenName(std::string name) { spokenName_ = std::move(name); }
  // What a reader says after the name when the control gets the focus (the reason a
  // view's button stands for); the tooltip when there is none.
  const std::string& SpokenDescription() const { return spokenDescription_; }
  void SetSpokenDescription(std::string text) { spokenDescription_ = std::move(text); }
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

  // For controls that track the mouse and the focus themselves.
  void SetHot(bool hot) { hot_ = hot; }
  void SetPushed(bool pushed) { pushed_ = pushed; }
  void SetTabStop(bool tabStop) { tabStop_ = tabStop; }
  const ImageSpec& ForeImage() const { return foreImage_; }
  const Size& BorderRound() const { return borderRound_; }

 private:
  std::string name_, text_, tooltip_, userData_;
  std::string accName_, accLabel_, spokenName_, spokenDescription_;
  bool accHidden_ = false;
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

}  // namespace ui
