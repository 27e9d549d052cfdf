/*
 * Reaches the X server beneath SDL through the libX11 already in the process: a function takes a
 * handle, looks up its entry points with dlsym, uses them and gives the handle back. XftDpi opens
 * a short connection of its own, while the window functions borrow the display that SDL reports.
 * Connection loss runs through state shared by the whole process: WatchConnection stores a
 * callback and installs handlers, and these call it through ReportLost.
 */
#include "ui/SdlX11.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <utility>

#include "ui/Scale.h"

namespace ui::x11 {
namespace {

// RTLD_NOLOAD yields null unless the library is already loaded, but a success still adds a
// reference, so callers pair it with dlclose.
void* LoadedX11() { return dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD); }

std::function<void()>& LostCallback() {
  static std::function<void()> callback;
  return callback;
}
// Nothing sets this back to false, so a loss is reported once per process, even if a new callback
// is stored later.
std::atomic<bool> connectionLost{false};

void ReportLost() {
  // Both handlers below can run for the same break; exchange lets only the first one through.
  if (connectionLost.exchange(true)) return;
  if (LostCallback()) LostCallback()();
}

// Xlib calls this first when a connection breaks (its own handler only prints a line).
int OnIoError(Display*) {
  ReportLost();
  return 0;
}

// Then this one, in place of exit(): returning keeps the process alive, and Xlib marks
// the display as dead so later calls on it return at once.
void OnIoErrorExit(Display*, void*) { ReportLost(); }

}  // namespace

double XftDpi() {
  void* x11 = LoadedX11();
  if (!x11) return 0;
  using OpenFn = Display* (*)(const char*);
  using StringFn = char* (*)(Display*);
  using CloseFn = int (*)(Display*);
  auto open = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
  auto resources = reinterpret_cast<StringFn>(dlsym(x11, "XResourceManagerString"));
  auto close = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
  double dpi = 0;
  if (open && resources && close) {
    if (Display* display = open(nullptr)) {
      // The string belongs to the display, so it has to be parsed before the display is closed.
      if (const char* text = resources(display)) dpi = XftDpiFromResources(text);
      close(display);
    }
  }
  dlclose(x11);
  return dpi;
}

int WatchConnection(SDL_Window* window, std::function<void()> lost) {
  SDL_SysWMinfo info;
  // SDL reads this version to learn the layout of the struct and fails the query when it is not
  // filled in.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return -1;
  void* x11 = LoadedX11();
  if (!x11) return -1;
  using NumberFn = int (*)(Display*);
  using IoHandlerFn = XIOErrorHandler (*)(XIOErrorHandler);
  using ExitHandlerFn = void (*)(Display*, void (*)(Display*, void*), void*);
  auto number = reinterpret_cast<NumberFn>(dlsym(x11, "XConnectionNumber"));
  auto setIoHandler = reinterpret_cast<IoHandlerFn>(dlsym(x11, "XSetIOErrorHandler"));
  // libX11 1.7 and later; older ones end the process after the handler above.
  auto setExitHandler = reinterpret_cast<ExitHandlerFn>(dlsym(x11, "XSetIOErrorExitHandler"));
  int fd = number ? number(info.info.x11.display) : -1;
  if (fd >= 0 && setIoHandler) {
    // Stored before the handlers go in, so a break right after they are installed already finds
    // its callback.
    LostCallback() = std::move(lost);
    setIoHandler(OnIoError);
    if (setExitHandler) setExitHandler(info.info.x11.display, OnIoErrorExit, nullptr);
  }
  // Drops only the reference taken here; the library was loaded before, so the installed handlers
  // stay in use.
  dlclose(x11);
  return fd;
}

// The Xlib handlers stay installed; a later break then finds an empty callback and calls nothing.
void StopWatching() { LostCallback() = nullptr; }

bool MakeDialogOf(SDL_Window* box, SDL_Window* owner) {
  SDL_SysWMinfo boxInfo, ownerInfo;
  SDL_VERSION(&boxInfo.version);
  SDL_VERSION(&ownerInfo.version);
  if (!SDL_GetWindowWMInfo(box, &boxInfo) || boxInfo.subsystem != SDL_SYSWM_X11 ||
      !SDL_GetWindowWMInfo(owner, &ownerInfo) || ownerInfo.subsystem != SDL_SYSWM_X11)
    return false;
  void* x11 = LoadedX11();
  if (!x11) return false;
  using InternFn = Atom (*)(Display*, const char*, Bool);
  using ChangeFn = int (*)(Display*, ::Window, Atom, Atom, int, int, const unsigned char*, int);
  using TransientFn = int (*)(Display*, ::Window, ::Window);
  using FlushFn = int (*)(Display*);
  auto intern = reinterpret_cast<InternFn>(dlsym(x11, "XInternAtom"));
  auto change = reinterpret_cast<ChangeFn>(dlsym(x11, "XChangeProperty"));
  auto transient = reinterpret_cast<TransientFn>(dlsym(x11, "XSetTransientForHint"));
  auto flush = reinterpret_cast<FlushFn>(dlsym(x11, "XFlush"));
  const bool ok = intern && change && transient && flush;
  if (ok) {
    Display* d = boxInfo.info.x11.display;
    const ::Window w = boxInfo.info.x11.window;
    transient(d, w, ownerInfo.info.x11.window);
    const Atom atomType = intern(d, "ATOM", False);
    // Format 32 data is passed to Xlib as an array of longs, which is what Atom is, so its address
    // can be handed over directly.
    const Atom type = intern(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    change(d, w, intern(d, "_NET_WM_WINDOW_TYPE", False), atomType, 32, PropModeReplace,
           reinterpret_cast<const unsigned char*>(&type), 1);
    // Before the window is mapped the state is written as a property (EWMH).
    const Atom state[] = {intern(d, "_NET_WM_STATE_MODAL", False), intern(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                          intern(d, "_NET_WM_STATE_SKIP_PAGER", False)};
    change(d, w, intern(d, "_NET_WM_STATE", False), atomType, 32, PropModeReplace,
           reinterpret_cast<const unsigned char*>(state), 3);
    // Xlib queues requests; this sends them now instead of with some later call.
    flush(d);
  }
  dlclose(x11);
  return ok;
}

}  // namespace ui::x11
