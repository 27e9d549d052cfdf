#pragma once
// Facts about the machine that the system probes report.
#include <cstdint>
#include <string>

namespace platform {

// PRETTY_NAME of the os-release file ("Debian GNU/Linux 12 (bookworm)"); "Linux" when
// the file or the field is missing. The path is a parameter for tests.
std::string OsPrettyName(const std::string& osReleasePath = "/etc/os-release");

// True on a 64-bit machine (whatever this build's word size).
bool Is64BitMachine();

// The number of processors this process may run on (its affinity: taskset, a
// container's CPU set), at least 1.
unsigned UsableProcessors();

// The calling thread's id (gettid), and the lowest scheduling priority (nice 19) for a
// thread of this process: it then runs only on what the other threads leave.
int64_t CurrentThreadId();
void LowestPriorityForThread(int64_t threadId);

// The display's pixel size and the ratio of pixel width to logical width, from the X
// server named by DISPLAY. False when there is no display.
struct ScreenInfo {
  int width = 0, height = 0;
  double scale = 1.0;
};
bool QueryScreen(ScreenInfo& info);

}  // namespace platform
