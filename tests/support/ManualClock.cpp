#include "support/ManualClock.h"

#include <thread>

namespace testing_support {

using namespace std::chrono;

ManualClock::ManualClock() : wallMs_(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) {}

system_clock::time_point ManualClock::Now() { return system_clock::time_point(milliseconds(wallMs_.load())); }

void ManualClock::SleepMs(int64_t ms) {
  Advance(ms);
  // A short real pause lets the threads the code waits for make progress without spinning.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? 1 : 0));
}

void ManualClock::Advance(int64_t ms) {
  tick_ += ms;
  wallMs_ += ms;
}

void ManualClock::SetNow(system_clock::time_point now) {
  wallMs_ = duration_cast<milliseconds>(now.time_since_epoch()).count();
}

}  // namespace testing_support
