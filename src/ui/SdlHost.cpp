// Real windows through SDL2: borderless windows whose frames are the cairo images
// the toolkit paints; the toolkit drags a window by its caption itself (a window
// manager's move started by the press would outlive a release that came first); on
// Wayland, where a window cannot place itself, the compositor moves it: a press on the
// caption starts its move (the move ends with that button's release). On X11 the loop waits on
// the X connection itself, so a server that goes away is noticed and the windows close
// instead of the process spinning or ending from inside Xlib.
#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/Logging.h"
#include "ui/MemoryWindow.h"
#include "ui/Scale.h"
#include "ui/SdlX11.h"
#include "ui/WaylandSeat.h"
#include "ui/Window.h"
#include "ui/XKeys.h"

namespace ui {
namespace {

// Set once the display connection is gone: from then on nothing may touch SDL's video
// state, whose calls would wait for answers that never come.
using LostFlag = std::shared_ptr<std::atomic<bool>>;

class SdlWindow final : public IHostWindow {
 public:
  // `dialogOwnerOnShow`: the window this one is a dialog of, said again at each show
  // (SDL's Wayland windows have their toplevel, which takes the parent, only while shown).
  SdlWindow(SDL_Window* w, LostFlag lost, SDL_Window* dialogOwnerOnShow = nullptr)
      : window_(w), dialogOwner_(dialogOwnerOnShow), lost_(std::move(lost)) {}
  ~SdlWindow() override {
    if (!*lost_) SDL_DestroyWindow(window_);
  }
  SDL_Window* Handle() const { return window_; }
  void Show(bool show, bool takeFocus) override {
    if (*lost_) return;
    if (show) {
      SDL_ShowWindow(window_);
      if (dialogOwner_ && SDL_SetWindowModalFor(window_, dialogOwner_) != 0)
        LOG(WARNING) << " the box is not a dialog of its window: " << SDL_GetError();
      if (takeFocus) SDL_RaiseWindow(window_);
    } else {
      SDL_HideWindow(window_);
    }
  }
  void Minimize() override {
    if (!*lost_) SDL_MinimizeWindow(window_);
  }
  void Restore() override {
    if (!*lost_) SDL_RestoreWindow(window_);
  }
  bool IsMinimized() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
  void SetBounds(const Rect& r) override {
    if (*lost_) return;
    SDL_SetWindowPosition(window_, r.left, r.top);
    SDL_SetWindowSize(window_, r.Width(), r.Height());
  }
  Rect Bounds() const override {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    return Rect{x, y, x + w, y + h};
  }
  void SetTitle(const std::string& title) override {
    if (!*lost_) SDL_SetWindowTitle(window_, title.c_str());
  }
  void SetIcon(cairo_surface_t* icon) override {
    if (*lost_) return;
    cairo_surface_flush(icon);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(icon), cairo_image_surface_get_width(icon), cairo_image_surface_get_height(icon),
        32, cairo_image_surface_get_stride(icon), SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    SDL_SetWindowIcon(window_, s);
    SDL_FreeSurface(s);
  }
  void Present(cairo_surface_t* frame) override { Copy(frame, nullptr); }
  void PresentArea(cairo_surface_t* frame, const Rect& area) override {
    SDL_Rect part{area.left, area.top, area.Width(), area.Height()};
    Copy(frame, &part);
  }
  void SetTextInput(bool on) override {
    if (*lost_) return;
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
  }
  void Raise() override {
    if (*lost_) return;
    SDL_RaiseWindow(window_);
    // The keyboard too: the window is ours to give it to (an owner whose box closed, a
    // box the user came back to), and without a window manager to hand it back, an owner
    // whose focused box went would hear no key again. (Wayland has no such call.)
    SDL_SetWindowInputFocus(window_);
  }

 private:
  // The frame (or one part of it) onto the window. A new window surface (the first one,
  // or one made again after a size change) gets the whole frame.
  void Copy(cairo_surface_t* frame, SDL_Rect* part) {
    if (*lost_) return;
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target) {
      if (!toldNoSurface_) LOG(WARNING) << " the window has no surface to draw on: " << SDL_GetError();
      toldNoSurface_ = true;
      return;
    }
    if (target != shownSurface_) part = nullptr;
    // An opaque window surface (XRGB) has the frame's byte layout without its alpha: the
    // frame is declared in that format, so the blit is a plain copy, not a per-pixel
    // conversion that drops the alpha anyway.
    const Uint32 format =
        target->format->format == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_ARGB8888;
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(frame), cairo_image_surface_get_width(frame),
        cairo_image_surface_get_height(frame), 32, cairo_image_surface_get_stride(frame), format);
    if (!src) return;
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    SDL_Rect where = part ? *part : SDL_Rect{};
    SDL_BlitSurface(src, part, target, part ? &where : nullptr);
    SDL_FreeSurface(src);
    if (part) {
      if (where.w > 0 && where.h > 0) SDL_UpdateWindowSurfaceRects(window_, &where, 1);
    } else {
      SDL_UpdateWindowSurface(window_);
    }
    shownSurface_ = target;
  }

  SDL_Window* window_;
  SDL_Window* dialogOwner_;
  SDL_Surface* shownSurface_ = nullptr;
  bool toldNoSurface_ = false;
  LostFlag lost_;
};

Key MapKey(SDL_Keycode k) {
  switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return KEY_RETURN;
    case SDLK_ESCAPE: return KEY_ESCAPE;
    case SDLK_TAB: return KEY_TAB;
    case SDLK_BACKSPACE: return KEY_BACKSPACE;
    case SDLK_DELETE: return KEY_DELETE;
    case SDLK_LEFT: return KEY_LEFT;
    case SDLK_RIGHT: return KEY_RIGHT;
    case SDLK_UP: return KEY_UP;
    case SDLK_DOWN: return KEY_DOWN;
    case SDLK_HOME: return KEY_HOME;
    case SDLK_END: return KEY_END;
    case SDLK_PAGEUP: return KEY_PAGEUP;
    case SDLK_PAGEDOWN: return KEY_PAGEDOWN;
    case SDLK_SPACE: return KEY_SPACE;
    case SDLK_a: return KEY_A;
    case SDLK_c: return KEY_C;
    case SDLK_v: return KEY_V;
    case SDLK_x: return KEY_X;
    default: return KEY_NONE;
  }
}

class SdlHost final : public IHost {
 public:
  SdlHost() = default;
  ~SdlHost() override {
    x11::StopWatching();
    // After a lost display SDL's teardown would wait for the server's answers forever;
    // the process is ending anyway.
    if (!*lost_) {
      windows_.clear();
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  static constexpr int START_ATTEMPTS = 3;
  static constexpr Uint32 START_RETRY_MS = 300;
  bool Start() {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Frames are cairo images copied to the window: the plain X11 framebuffer does it
    // without loading a GL driver (which costs memory and start time).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SDL would turn SIGINT and SIGTERM into a quit event that no window asked for, so
    // Ctrl+C and kill did nothing; they keep their usual meaning, as without a display.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only a display the user sees will do: when the X server (or the Wayland
    // compositor) does not answer, SDL would take its offscreen driver instead, and the
    // wizard would run where nobody can see it, for ever. A display that is slow to
    // answer at start (a busy machine) gets a few more tries.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    // SDL's Wayland driver takes the compositor's seat for granted and crashes while it
    // starts on one without: such a compositor is no display for the wizard.
    const char* x11Display = std::getenv("DISPLAY");
    if (!(x11Display && *x11Display)) {
      if (std::optional<bool> seat = WaylandCompositorHasSeat(); seat && !*seat) {
        LOG(WARNING) << " the Wayland compositor offers no seat (no keyboard, no pointer): no window can be used there";
        return false;
      }
    }
    bool started = false;
    for (int attempt = 1; attempt <= START_ATTEMPTS && !started; ++attempt) {
      if (attempt > 1) SDL_Delay(START_RETRY_MS);
      started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      const char* driver = started ? SDL_GetCurrentVideoDriver() : nullptr;
      if (started && !(driver && (std::string_view(driver) == "x11" || std::string_view(driver) == "wayland"))) {
        SDL_SetError("the video driver '%s' shows no window", driver ? driver : "");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        started = false;
      }
      if (!started)
        LOG(WARNING) << " SDL video could not start (try " << attempt << " of " << START_ATTEMPTS
                     << "): " << SDL_GetError();
    }
    if (!started) return false;
    // A Wayland window has no plain framebuffer: SDL gives it its surface through a
    // renderer, which the hint above turned off.
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "wayland") {
      wayland_ = true;
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
      // That renderer needs EGL and a driver for it; without them every window would
      // stay without a surface and the wizard would run unseen. Loaded once here, the
      // library stays for the renderer.
      if (SDL_GL_LoadLibrary(nullptr) != 0) {
        LOG(WARNING) << " the Wayland windows cannot be drawn here (no EGL driver for SDL's renderer): "
                     << SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
      }
      LOG(INFO) << " video: Wayland, frames through SDL's renderer";
    }
    wakeEvent_ = SDL_RegisterEvents(1);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const char* setupScale = std::getenv("SETUP_SCALE");
    const char* gdkScale = std::getenv("GDK_SCALE");
    bool fromVariables = (setupScale && ParseScale(setupScale)) || (gdkScale && ParseScale(gdkScale));
    scale_ = ChooseScale(setupScale, gdkScale, fromVariables ? 0 : x11::XftDpi());
    if (scale_ != 1.0) LOG(INFO) << " UI scale: " << scale_;
    SDL_StopTextInput();
    return true;
  }
  std::string Name() const override { return "sdl"; }
  bool IsHeadless() const override { return false; }
  std::unique_ptr<IHostWindow> CreateHostWindow(Window& window, const std::string& title, const Rect& b) override {
    if (*lost_) {
      closeRequests_.push_back(window.Id());
      return CreateMemoryWindow(b);
    }
    // A window with an owner (a message box) is a dialog of it: it skips the task bar
    // and the switcher and stays above its owner, as an owned tool window does.
    SDL_Window* ownerWindow = OwnerOf(window);
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
    if (ownerWindow) flags |= SDL_WINDOW_SKIP_TASKBAR;
    SDL_Window* w =
        SDL_CreateWindow(title.c_str(), b.left, b.top, std::max(1, b.Width()), std::max(1, b.Height()), flags);
    if (!w) {
      LOG(WARNING) << " SDL window not created: " << SDL_GetError();
      return nullptr;
    }
    if (ownerWindow && !x11::MakeDialogOf(w, ownerWindow)) SDL_SetWindowModalFor(w, ownerWindow);
    if (wayland_ && SDL_SetWindowHitTest(w, CaptionHitTest, &window) != 0)
      LOG(WARNING) << " the window cannot be dragged by its caption: " << SDL_GetError();
    windows_[SDL_GetWindowID(w)] = window.Id();
    if (!watched_ && wakeFd_ >= 0) {
      watched_ = true;
      xfd_ = x11::WatchConnection(w, [this] { OnDisplayLost(); });
    }
    return std::make_unique<SdlWindow>(w, lost_, wayland_ ? ownerWindow : nullptr);
  }
  void Wait(int64_t timeoutMs) override {
    std::vector<pollfd> none;
    WaitWith(timeoutMs, none);
  }
  void WaitWith(int64_t timeoutMs, std::vector<pollfd>& extra) override {
    const int limit = static_cast<int>(std::min<int64_t>(timeoutMs, INT32_MAX));
    if (xfd_ < 0 && !*lost_) {
      if (extra.empty()) {
        if (timeoutMs < 0) SDL_WaitEvent(nullptr);
        else SDL_WaitEventTimeout(nullptr, limit);
        return;
      }
      // Without the X connection to watch, SDL's queue cannot be waited on together
      // with other descriptors: both are looked at in short steps.
      const Uint32 end = SDL_GetTicks() + static_cast<Uint32>(timeoutMs < 0 ? INT32_MAX : limit);
      do {
        if (SDL_WaitEventTimeout(nullptr, 0)) return;
        if (poll(extra.data(), extra.size(), 10) > 0) return;
      } while (timeoutMs < 0 || SDL_TICKS_PASSED(end, SDL_GetTicks()) == SDL_FALSE);
      return;
    }
    // Events that Xlib has read already wait in its queue, not on the socket.
    if (!*lost_) SDL_PumpEvents();
    const bool ready = *lost_ ? !closeRequests_.empty() : SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
    if (ready) return;
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {*lost_ ? -1 : xfd_.load(), POLLIN, 0}};
    fds.insert(fds.end(), extra.begin(), extra.end());
    poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : limit);
    for (size_t i = 0; i < extra.size(); ++i) extra[i].revents = fds[i + 2].revents;
    uint64_t count = 0;
    if (read(wakeFd_, &count, sizeof count) < 0) {}  // nothing to drain
  }
  void Wake() override {
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) {}  // already signalled
    if (xfd_ >= 0) return;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = wakeEvent_;
    SDL_PushEvent(&e);
  }
  void Poll(std::vector<HostEvent>& out) override {
    SDL_Event e;
    while (!*lost_ && SDL_PollEvent(&e)) Translate(e, out);
    if (!*lost_) return;
    for (WindowId id : closeRequests_) {
      HostEvent h;
      h.type = HostEvent::CLOSE_REQUEST;
      h.window = id;
      h.displayLost = true;
      out.push_back(h);
    }
    closeRequests_.clear();
  }
  Size ScreenSize() const override {
    SDL_Rect r;
    // A Wayland compositor may tell no output size (0 x 0): centring on it would put the
    // window off screen.
    if (SDL_GetDisplayBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return {1024, 768};
    return {r.w, r.h};
  }
  Rect WorkArea() const override {
    // The desktop's work area (_NET_WORKAREA on X11); the whole screen when unknown.
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return IHost::WorkArea();
    return Rect{r.x, r.y, r.x + r.w, r.y + r.h};
  }
  double Scale() const override { return scale_; }
  std::optional<PointerState> GlobalPointer() const override {
    if (*lost_) return std::nullopt;
    int x = 0, y = 0;
    const Uint32 buttons = SDL_GetGlobalMouseState(&x, &y);
    return PointerState{Point{x, y}, (buttons & SDL_BUTTON_LMASK) != 0};
  }
  void SetClipboard(const std::string& text) override {
    if (!*lost_) SDL_SetClipboardText(text.c_str());
  }
  std::string Clipboard() override {
    if (*lost_) return {};
    char* t = SDL_GetClipboardText();
    std::string out = t ? t : "";
    SDL_free(t);
    return out;
  }

 private:
  SDL_Window* OwnerOf(const Window& window) const {
    const Window* owner = window.Owner();
    if (!owner) return nullptr;
    for (const auto& [sdlId, id] : windows_)
      if (id == owner->Id()) return SDL_GetWindowFromID(sdlId);
    return nullptr;
  }
  WindowId Find(uint32_t sdlId) const {
    auto it = windows_.find(sdlId);
    return it == windows_.end() ? 0 : it->second;
  }
  static unsigned Mods(uint16_t m) {
    unsigned mods = 0;
    if (m & KMOD_SHIFT) mods |= MOD_SHIFT;
    if (m & KMOD_CTRL) mods |= MOD_CTRL;
    if (m & KMOD_ALT) mods |= MOD_ALT;
    return mods;
  }
  void Translate(const SDL_Event& e, std::vector<HostEvent>& out) {
    HostEvent h;
    switch (e.type) {
      case SDL_MOUSEMOTION:
        h.window = Find(e.motion.windowID);
        h.input.type = InputEvent::MOUSE_MOVE;
        h.input.pt = {e.motion.x, e.motion.y};
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        h.window = Find(e.button.windowID);
        h.input.type = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::BUTTON_DOWN : InputEvent::BUTTON_UP;
        h.input.pt = {e.button.x, e.button.y};
        h.input.button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2 : 3;
        break;
      case SDL_MOUSEWHEEL: {
        h.window = Find(e.wheel.windowID);
        h.input.type = InputEvent::WHEEL;
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        h.input.pt = {x, y};
        h.input.wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // Every key, also those the toolkit has no use for: screen readers hear them all.
        h.window = Find(e.key.windowID);
        h.input.type = e.type == SDL_KEYDOWN ? InputEvent::KEY_DOWN : InputEvent::KEY_UP;
        h.input.key = MapKey(e.key.keysym.sym);
        h.input.mods = Mods(e.key.keysym.mod);
        const uint16_t m = e.key.keysym.mod;
        XKey x = XKeyOfUsage(static_cast<unsigned>(e.key.keysym.scancode),
                             ((m & KMOD_SHIFT) != 0) != ((m & KMOD_CAPS) != 0), (m & KMOD_NUM) != 0);
        h.input.keysym = x.keysym;
        h.input.keycode = x.keycode;
        h.input.keyName = std::move(x.name);
        h.input.time = e.key.timestamp;
        if (h.input.key == KEY_NONE && !h.input.keycode) return;
        break;
      }
      case SDL_TEXTINPUT:
        h.window = Find(e.text.windowID);
        h.input.type = InputEvent::TEXT_INPUT;
        h.input.text = e.text.text;
        break;
      case SDL_WINDOWEVENT:
        h.window = Find(e.window.windowID);
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: h.type = HostEvent::CLOSE_REQUEST; break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_SHOWN: h.type = HostEvent::EXPOSE; break;
          case SDL_WINDOWEVENT_MINIMIZED: h.type = HostEvent::MINIMIZED; break;
          case SDL_WINDOWEVENT_RESTORED: h.type = HostEvent::RESTORED; break;
          case SDL_WINDOWEVENT_LEAVE:
            h.input.type = InputEvent::MOUSE_MOVE;
            h.input.pt = {-1, -1};
            break;
          default: return;
        }
        break;
      default: return;  // wake-ups and everything else
    }
    if (h.window) out.push_back(std::move(h));
  }

  // Called by the X layer on the UI thread, inside the SDL call that met the broken
  // connection: every window is asked to close, as if its user had closed it.
  void OnDisplayLost() {
    LOG(WARNING) << " UI host: display connection lost, the windows close";
    *lost_ = true;
    for (auto& [sdlId, id] : windows_) closeRequests_.push_back(id);
    Wake();
  }

  uint32_t wakeEvent_ = 0;
  int wakeFd_ = -1;
  bool watched_ = false;
  std::atomic<int> xfd_{-1};
  LostFlag lost_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<WindowId> closeRequests_;
  // SDL asks on each press (on the UI thread, while it reads the compositor's events).
  static SDL_HitTestResult CaptionHitTest(SDL_Window*, const SDL_Point* p, void* data) {
    Window& window = *static_cast<Window*>(data);
    return window.IsCaptionPoint(window.FromDevice(Point{p->x, p->y})) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
  }

  double scale_ = 1.0;
  bool wayland_ = false;
  std::unordered_map<uint32_t, WindowId> windows_;
};

}  // namespace

std::unique_ptr<IHost> CreateSdlHost() {
  auto host = std::make_unique<SdlHost>();
  if (!host->Start()) return nullptr;
  return host;
}

std::unique_ptr<IHost> CreateDefaultHost() {
  const char* forced = std::getenv("SETUP_UI_HOST");
  std::string choice = forced ? forced : "";
  if (choice == "headless") return CreateHeadlessHost();
  if (!choice.empty() && choice != "sdl") {
    LOG(WARNING) << " UI host: unknown SETUP_UI_HOST '" << choice << "', choosing by display";
    choice.clear();
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool hasDisplay = (display && *display) || (wayland && *wayland);
  if (choice == "sdl" || (choice.empty() && hasDisplay)) {
    if (auto sdl = CreateSdlHost()) {
      LOG(INFO) << " UI host: sdl";
      return sdl;
    }
    LOG(WARNING) << " UI host: SDL not available, running headless";
  }
  return CreateHeadlessHost();
}

}  // namespace ui
