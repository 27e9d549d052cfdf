#include "platform/Clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace platform {
namespace {

class SystemClock final : public IClock {
 public:
  int64_t TickMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void SleepMs(int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SystemClock g_systemClock;

// The C library sets up the time zone on the first local-time call and rewrites its
// globals then; done here, before main and so before any thread, every later call
// only reads them.
const bool g_timeZoneReady = (tzset(), true);
std::atomic<IClock*> g_clock{&g_systemClock};

}  // namespace

IClock& Clock() { return *g_clock.load(std::memory_order_acquire); }

void SetClock(IClock* clock) { g_clock.store(clock ? clock : &g_systemClock, std::memory_order_release); }

LocalTime LocalNow() {
  using namespace std::chrono;
  const auto now = Clock().Now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

}  // namespace platform
