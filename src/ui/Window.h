#pragma once
// A skinned window: its control tree built from a layout file, notifications to the
// program (first Notify, then the handlers of the message map), timers, posted
// messages, modal runs, and programmatic input for tests and tools.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/CairoHandles.h"
#include "ui/Control.h"
#include "ui/Host.h"
#include "ui/MessageLoop.h"
#include "ui/SkinParser.h"

namespace ui {

class Combo;
class Option;

struct Notification {
  std::string type;
  Control* sender = nullptr;
  std::string senderName;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::string value;  // link value for "link"
};

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Builds the tree from a layout file of the current skin source, creates the host
  // window (hidden, centred over the owner or the screen) and calls InitWindow.
  // False when the layout cannot be built (logged).
  bool Create(std::string_view layoutFile, Window* owner = nullptr, std::string title = {});
  bool Create(std::unique_ptr<WindowSkin> skin, Window* owner = nullptr, std::string title = {});
  WindowId Id() const { return id_; }
  Window* Owner() const;

  // What a program overrides.
  virtual void InitWindow() {}
  // Every notification comes here first; the default hands it to the message map.
  virtual void Notify(Notification& n);
  // Messages from the loop. The default routes MSG_TIMER to OnTimer, MSG_CLOSE to
  // OnClose, MSG_SYSCOMMAND to minimise/restore, and others to HandleCustomMessage.
  virtual intptr_t HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  virtual bool HandleCustomMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) { return false; }
  virtual void OnTimer(int id) {}
  // A key pressed while no drop-down is open, before the focused control sees it
  // (Tab included). Return true when the window used it.
  virtual bool OnKeyDown(Key key, unsigned mods) { return false; }
  // A close request (MSG_CLOSE, the host's close box). Return false to keep the window.
  virtual bool OnClose(int code) { return true; }
  // The user asked the window manager to close the window (Alt+F4, the window list).
  // True when the window handled it itself; false closes it as MSG_CLOSE does.
  virtual bool OnUserCloseRequest() { return false; }
  // After the window is gone (a program may delete itself here).
  virtual void OnFinalMessage() {}

  // Message map: handlers for a notification type, optionally only from one sender name.
  void AddNotifyHandler(std::string type, std::function<void(Notification&)> handler, std::string senderName = {});

  // Controls.
  Control* Root() const { return skin_ ? skin_->root.get() : nullptr; }
  Control* FindControl(std::string_view name) const;
  template <class T>
  T* Find(std::string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  const WindowSkin& Skin() const { return *skin_; }
  const FontTable& Fonts() const { return skin_->fonts; }
  std::vector<Option*> GroupMembers(const std::string& group) const;

  // Window operations.
  void Show(bool show = true, bool takeFocus = true);
  void Hide() { Show(false); }
  bool IsVisible() const { return shown_; }
  void Minimize();
  void Restore();
  bool IsMinimized() const;
  // Centred over the owner (or the screen), then moved as far as needed to lie inside
  // the work area.
  void CenterWindow();
  Point Position() const;
  void MoveTo(Point screen);
  Size ClientSize() const { return size_; }
  // Device pixels per layout pixel (1, 1.25, 1.5 or 2): the host's scale unless set.
  // Layout, painting and input work in layout pixels; the frame, the host window and
  // screen positions are in device pixels.
  double Scale() const { return scale_; }
  void SetScale(double scale);
  // The frame's size in device pixels.
  Size DeviceSize() const;
  // The nearest top-left corner at which the window lies inside the host's work area.
  Point InsideWorkArea(Point topLeft) const;
  // A point of the host window (device pixels) in layout pixels.
  Point FromDevice(Point p) const;
  // New size, keeping the top-left corner.
  void Resize(int width, int height);
  void SetTitle(const std::string& title);
  const std::string& Title() const { return title_; }
  // Screen readers: the text of an accessible-name key of the layout ("accname"), from
  // the function set here (the program's language tables); the key itself without one.
  void SetAccessibleNames(std::function<std::string(const std::string& key)> names) { accNames_ = std::move(names); }
  std::string AccessibleText(const std::string& key) const { return accNames_ ? accNames_(key) : key; }
  // A message box: readers present it as an alert and say its text when it appears.
  // The name readers say for the window when it differs from its title (a message box
  // whose title is an internal word).
  void SetAccessibleTitle(std::string title) { accTitle_ = std::move(title); }
  const std::string& AccessibleTitle() const { return accTitle_.empty() ? title_ : accTitle_; }
  // Controls that Tab reaches after all others (a box's caption buttons after its answers).
  void SetLastInTabOrder(std::vector<std::string> names) { tabLast_ = std::move(names); }
  // Draws the focus ring from now on, as after a Tab (a box whose default button has the focus).
  void ShowFocusRing() {
    focusRing_ = true;
    Invalidate();
  }
  // The language of the window's texts for readers ("en-us", "ar-sa"): their voice.
  void SetTextLanguage(std::string tag) { textLanguage_ = std::move(tag); }
  const std::string& TextLanguage() const { return textLanguage_; }
  void SetAccessibleAlert(bool alert) { accAlert_ = alert; }
  bool IsAccessibleAlert() const { return accAlert_; }
  // Right-to-left layout and text (Arabic): the tree is laid out mirrored.
  void SetRightToLeft(bool rtl);
  bool IsRightToLeft() const { return rtl_; }
  void SetIcon(const std::string& imageName);

  // Closing: posts MSG_CLOSE with the code; the window goes when OnClose agrees.
  void Close(int code = 0);
  bool IsClosed() const { return closed_; }
  int CloseCode() const { return closeCode_; }
  // Shows the window and runs a nested loop until it closes; returns the close code.
  int ShowModal();
  // When this window closes, the outermost loop ends (the main window).
  void SetQuitOnClose(bool quit) { quitOnClose_ = quit; }

  // Thread-safe.
  void PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  // UI thread: handled at once.
  intptr_t SendMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  void SetTimer(int id, int64_t intervalMs);
  void KillTimer(int id);

  // Painting.
  void Invalidate();
  void NeedLayout();
  bool IsDirty() const { return dirty_; }
  // Lays out and paints now if needed; the frame stays valid until the next paint.
  cairo_surface_t* Render();
  // Draws straight onto the current frame and shows it at once, without a repaint of
  // the tree (animations that run on the UI thread). What is drawn stays until the
  // next repaint of the window. With `area` (layout pixels) the drawing is clipped to it
  // and only that part is shown again, unless the frame had to be repainted first.
  void PaintDirect(const std::function<void(cairo_t*)>& draw, std::optional<Rect> area = std::nullopt);
  bool SaveScreenshot(const std::filesystem::path& png);

  // Input: what the host delivers, and what tests and tools inject.
  void DispatchInput(InputEvent e);
  bool ClickAt(Point p, int button = 1);
  // Clicks the middle of a shown, enabled control; false when there is none.
  bool ClickControl(std::string_view name);
  bool ClickControl(Control* c);
  // Clicks link `index` of a text control.
  bool ClickLink(std::string_view name, size_t index = 0);
  // Opens a combo and clicks entry `index`.
  bool ChooseComboItem(std::string_view name, size_t index);
  void MoveMouse(Point p);
  void MouseButton(Point p, bool down, int button = 1);
  void Wheel(Point p, int notches);
  void PressKey(Key key, unsigned mods = 0);
  void TypeText(std::string_view utf8);
  bool IsCaptionPoint(Point p);

  // The tooltip shown now ("" when none): it appears when the mouse rests on a control
  // with a tooltip (or a combo entry with one) for TOOLTIP_DELAY_MS.
  const std::string& ShownTooltip() const { return tooltip_; }
  static constexpr int64_t TOOLTIP_DELAY_MS = 500;

  // Focus.
  Control* Focused() const { return focus_; }
  // True while the focus was last moved with the keyboard: the focused control then
  // shows a focus ring.
  bool ShowsFocusRing() const { return focusRing_ && focus_ && focus_->IsShown(); }
  void SetFocus(Control* c);
  void FocusNext(bool backward = false);

  // For controls.
  void SendNotify(Control* sender, std::string_view type, uintptr_t wParam = 0, intptr_t lParam = 0,
                  std::string value = {});
  void OpenPopup(Combo* combo);
  void ClosePopup(Combo* combo);
  Combo* Popup() const { return popup_; }
  IHost& Host() const;
  // Drops pointers to a control that leaves the tree.
  void ForgetControl(Control* c);

  // For the loop.
  void HandleHostEvent(const HostEvent& e);
  void PaintIfDirty();

 private:
  bool Build(std::unique_ptr<WindowSkin> skin, Window* owner, std::string title);
  void Destroy(int code);
  void Layout();
  void PlaceHost(Point topLeft);
  Control* HitTestAt(Point p);
  void SetHot(Control* c);
  void RestartTooltip(const std::string& text);
  void PaintTooltip(cairo_t* cr);
  // The open modal window owned by this one (the newest), if any.
  Window* ModalChild() const;

  std::unique_ptr<WindowSkin> skin_;
  std::unique_ptr<IHostWindow> host_;
  WindowId id_ = 0;
  WindowId owner_ = 0;
  Size size_{};
  double scale_ = 1.0;
  SurfacePtr frame_;
  bool dirty_ = true, needLayout_ = true;
  bool shown_ = false, closed_ = false, quitOnClose_ = false, modal_ = false;
  int closeCode_ = 0;
  Control* hot_ = nullptr;
  Control* capture_ = nullptr;
  Control* focus_ = nullptr;
  Combo* popup_ = nullptr;
  bool popupCapture_ = false;
  int disabled_ = 0;  // modal windows owned by this one
  std::string tooltip_, pendingTooltip_;
  Point mouse_{};
  bool dragging_ = false;
  bool focusRing_ = false;
  std::string accTitle_;
  std::string textLanguage_;
  std::vector<std::string> tabLast_;
  // The last key went to a screen reader: the text it types is dropped.
  bool textOfTakenKey_ = false;
  bool rtl_ = false;
  Point dragStart_{}, dragWindowStart_{};
  // A drag that follows the pointer on the screen (hosts that know it), from here.
  std::optional<Point> dragPointerStart_;
  struct Handler {
    std::string type, sender;
    std::function<void(Notification&)> fn;
  };
  std::vector<Handler> handlers_;
  std::string title_;
  std::function<std::string(const std::string&)> accNames_;
  bool accAlert_ = false;
};

}  // namespace ui
