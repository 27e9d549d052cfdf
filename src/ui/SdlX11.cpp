#include "ui/SdlX11.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <utility>

#include "ui/Scale.h"

namespace ui::x11 {
namespace {

void* LoadedX11() { return dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD); }

std::function<void()>& LostCallback() {
  static std::function<void()> callback;
  return callback;
}
std::atomic<bool> connectionLost{false};

void ReportLost() {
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
      if (const char* text = resources(display)) dpi = XftDpiFromResources(text);
      close(display);
    }
  }
  dlclose(x11);
  return dpi;
}

int WatchConnection(SDL_Window* window, std::function<void()> lost) {
  SDL_SysWMinfo info;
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
    LostCallback() = std::move(lost);
    setIoHandler(OnIoError);
    if (setExitHandler) setExitHandler(info.info.x11.display, OnIoErrorExit, nullptr);
  }
  dlclose(x11);
  return fd;
}

void StopWatching() { LostCallback() = nullptr; }

}  // namespace ui::x11
