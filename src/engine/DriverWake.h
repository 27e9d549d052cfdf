#pragma once
// What ends the download driver's wait early: a task that ended, a write that landed,
// a change of the run's state. Notices between two passes of the driver come to one
// wake-up; a landed write wakes it only when its last pass is a little while back, so
// a fast line does not wake it for every write.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/Sync.h"

class DriverWake {
 public:
  // Writes closer together than this after the driver's last pass wait for the next.
  static constexpr int64_t WRITE_SPACING_MS = 10;

  // A task ended or the state changed: the driver looks at once.
  void notify() {
    if (!pending_.exchange(true)) event_.Set();
  }
  // Bytes were written.
  void notifyWrite() {
    if (nowMs() - lastPassMs_.load(std::memory_order_relaxed) >= WRITE_SPACING_MS) notify();
  }
  // The driver's wait: up to ms, or until a notice. The notices taken here are what the
  // following pass looks at.
  void wait(int64_t ms) {
    event_.WaitMs(ms);
    pending_.exchange(false);
    lastPassMs_.store(nowMs(), std::memory_order_relaxed);
  }

 private:
  static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::atomic<bool> pending_{false};
  std::atomic<int64_t> lastPassMs_{0};
  platform::Event event_{false};
};
