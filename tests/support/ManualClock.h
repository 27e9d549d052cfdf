#pragma once
// A clock that only moves when told to: SleepMs advances it instead of sleeping,
// so code under test that waits in a loop runs through its limits at once.
#include <atomic>
#include <chrono>

#include "platform/Clock.h"

namespace testing_support {

class ManualClock final : public platform::IClock {
 public:
  ManualClock();
  int64_t TickMs() override { return tick_.load(); }
  std::chrono::system_clock::time_point Now() override;
  void SleepMs(int64_t ms) override;
  void Advance(int64_t ms);
  void SetNow(std::chrono::system_clock::time_point now);

 private:
  std::atomic<int64_t> tick_{1'000'000};
  std::atomic<int64_t> wallMs_;
};

// Installs a clock for the scope of a test.
class ScopedClock {
 public:
  explicit ScopedClock(platform::IClock& clock) { platform::SetClock(&clock); }
  ~ScopedClock() { platform::SetClock(nullptr); }
};

}  // namespace testing_support
