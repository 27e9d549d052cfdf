#pragma once
// The host shows windows and delivers input: SDL2 on a desktop, or a headless host
// that keeps every window as an image (tests, screenshots, the preview tool). The
// message loop is the same for both.
#include <cairo.h>
#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/Geometry.h"

namespace ui {

using WindowId = uint64_t;
class Window;

struct HostEvent {
  enum Type { INPUT, CLOSE_REQUEST, EXPOSE, MINIMIZED, RESTORED, MOVED };
  Type type = INPUT;
  WindowId window = 0;
  InputEvent input;
  Point moved{};
  // CLOSE_REQUEST: the display went away, so nobody can answer a question any more.
  bool displayLost = false;
};

class IHostWindow {
 public:
  virtual ~IHostWindow() = default;
  virtual void Show(bool show, bool takeFocus) = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool IsMinimized() const = 0;
  // Screen rectangle of the client area.
  virtual void SetBounds(const Rect& r) = 0;
  virtual Rect Bounds() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetIcon(cairo_surface_t* icon) = 0;
  virtual void Present(cairo_surface_t* frame) = 0;
  // Shows only `area` (device pixels) of the frame; the rest keeps what was shown last.
  // Hosts that cannot show a part show the whole frame.
  virtual void PresentArea(cairo_surface_t* frame, const Rect& area) { Present(frame); }
  virtual void SetTextInput(bool on) = 0;
  virtual void Raise() = 0;
};

class IHost {
 public:
  virtual ~IHost() = default;
  virtual std::string Name() const = 0;
  virtual bool IsHeadless() const = 0;
  virtual std::unique_ptr<IHostWindow> CreateHostWindow(Window& window, const std::string& title,
                                                        const Rect& bounds) = 0;
  // Blocks until an event, a Wake() or the time-out (ms; -1 waits without limit).
  virtual void Wait(int64_t timeoutMs) = 0;
  // The same, also ending when one of `extra` is ready (their revents are set): other
  // event sources the UI thread serves (the accessibility bus).
  virtual void WaitWith(int64_t timeoutMs, std::vector<pollfd>& extra) = 0;
  // Thread-safe.
  virtual void Wake() = 0;
  virtual void Poll(std::vector<HostEvent>& out) = 0;
  virtual Size ScreenSize() const = 0;
  // The part of the screen windows may take (without panels and docks), device pixels.
  virtual Rect WorkArea() const {
    const Size screen = ScreenSize();
    return Rect{0, 0, screen.cx, screen.cy};
  }
  // Device pixels per layout pixel for new windows (ui/Scale.h).
  virtual double Scale() const = 0;
  // Where the pointer is on the screen (device pixels) and whether its left button is
  // held; none where the host has no screen (the headless host).
  struct PointerState {
    Point screen;
    bool leftDown = false;
  };
  virtual std::optional<PointerState> GlobalPointer() const { return std::nullopt; }
  virtual void SetClipboard(const std::string& text) = 0;
  virtual std::string Clipboard() = 0;
};

std::unique_ptr<IHost> CreateHeadlessHost();
// The screen and work area a headless host reports (1920 x 1080, all of it, unless
// set); false for any other host.
bool SetHeadlessScreen(IHost& host, Size screen, Rect workArea);
// nullptr when SDL cannot open a display.
std::unique_ptr<IHost> CreateSdlHost();
// SETUP_UI_HOST=headless|sdl forces a host; otherwise SDL when DISPLAY or WAYLAND_DISPLAY
// is set and SDL starts, headless when not.
std::unique_ptr<IHost> CreateDefaultHost();

}  // namespace ui
