#include "platform/SystemInfo.h"

#include <SDL.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace platform {

std::string OsPrettyName(const std::string& osReleasePath) {
  std::ifstream in(osReleasePath);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "PRETTY_NAME=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    // Shell-style quoting of the os-release format: strip one pair of quotes and the
    // backslash escapes inside them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      std::string unquoted;
      for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        unquoted += value[i];
      }
      value = unquoted;
    }
    if (!value.empty()) return value;
  }
  return "Linux";
}

bool Is64BitMachine() {
  if (sizeof(void*) == 8) return true;
  utsname u{};
  if (uname(&u) != 0) return false;
  std::string_view m = u.machine;
  return m == "x86_64" || m == "aarch64" || m == "ppc64le" || m == "s390x" || m == "riscv64";
}

bool QueryScreen(ScreenInfo& info) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  // The window layer may already run the video subsystem; only start and stop it when
  // nobody else did.
  const bool ownInit = SDL_WasInit(SDL_INIT_VIDEO) == 0;
  if (ownInit && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_DisplayMode mode{};
  SDL_Rect bounds{};
  bool ok = SDL_GetDesktopDisplayMode(0, &mode) == 0 && SDL_GetDisplayBounds(0, &bounds) == 0 && mode.w > 0 &&
            bounds.w > 0;
  if (ok) {
    info.width = mode.w;
    info.height = mode.h;
    info.scale = static_cast<double>(mode.w) / bounds.w;
  }
  if (ownInit) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

}  // namespace platform
