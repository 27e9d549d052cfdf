#pragma once
// Time as the program sees it. Every limit measured in milliseconds (stall rules,
// time-outs, retry pauses) and every calendar date reads this clock, so tests move
// time forward instead of waiting.
#include <chrono>
#include <cstdint>

namespace platform {

class IClock {
 public:
  virtual ~IClock() = default;
  // Monotonic milliseconds (stands in for GetTickCount).
  virtual int64_t TickMs() = 0;
  // Wall-clock time, for timestamps and calendar days.
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Sleeps (a manual clock advances instead).
  virtual void SleepMs(int64_t ms) = 0;
};

// The process clock: the real one unless a test installed another.
IClock& Clock();
// Installs a clock (nullptr restores the real one). Not thread-safe against readers:
// call it before the threads that read the clock start.
void SetClock(IClock* clock);

// The pause before trying again after the failures-th failure in a row: 1 s, doubling,
// never longer than a download may stall before it is given up (60 s). A peer that
// fails at once is then asked at most once a second, and less and less often.
inline constexpr int64_t MIN_RETRY_PAUSE_MS = 1000;
inline constexpr int64_t MAX_RETRY_PAUSE_MS = 60000;
constexpr int64_t RetryPauseMs(int failures) {
  if (failures <= 1) return MIN_RETRY_PAUSE_MS;
  if (failures > 7) return MAX_RETRY_PAUSE_MS;
  const int64_t pause = MIN_RETRY_PAUSE_MS << (failures - 1);
  return pause < MAX_RETRY_PAUSE_MS ? pause : MAX_RETRY_PAUSE_MS;
}

// Local calendar time with milliseconds, from Clock().Now().
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime LocalNow();

}  // namespace platform
