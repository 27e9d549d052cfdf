/*
 * Asks the kernel, the C library and the X server for facts about the machine. The functions share
 * no state and need no call order; where a probe fails, the caller gets a fallback value or false.
 */
#include "platform/SystemInfo.h"

#include <X11/Xlib.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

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
        // The backslash is dropped and the next byte kept, so \" yields a plain quote. The bound
        // stops a backslash right before the closing quote from pulling that quote in.
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        unquoted += value[i];
      }
      value = unquoted;
    }
    // An empty value does not end the search, so a later PRETTY_NAME line can still supply the
    // name.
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

int64_t CurrentThreadId() { return static_cast<int64_t>(::syscall(SYS_gettid)); }

void LowestPriorityForThread(int64_t threadId) {
  // Linux applies this to the single thread with that id; 0 would mean the calling thread, hence
  // the guard.
  if (threadId > 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), 19);
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  // hardware_concurrency may return 0 when the count is unknown, so the result is raised to 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

bool QueryScreen(ScreenInfo& info) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  // The X server (XWayland on Wayland desktops) reports the pixel size; X11 has no
  // separate logical size, so the scale is 1.
  Display* display = XOpenDisplay(name);
  if (!display) return false;
  const int screen = DefaultScreen(display);
  info.width = DisplayWidth(display, screen);
  info.height = DisplayHeight(display, screen);
  info.scale = 1.0;
  XCloseDisplay(display);
  // A false from here leaves info overwritten; the earlier returns leave it untouched.
  return info.width > 0 && info.height > 0;
}

}  // namespace platform
