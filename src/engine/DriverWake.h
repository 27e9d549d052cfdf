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
  // Bytes were written, up to `to`, by the task whose range starts at `from`. A write
  // that may take the file's complete part past the prefix the digests wait for wakes
  // the driver at once (it publishes the prefix): the hashing behind the download then
  // follows the bytes as they land instead of a pass behind.
  void notifyWrite(int64_t from = -1, int64_t to = -1) {
    if (awaited_ != nullptr) {
      const int64_t wanted = awaited_->load(std::memory_order_relaxed);
      if (from >= 0 && from <= wanted && to > wanted) {
        notify();
        return;
      }
    }
    if (nowMs() - lastPassMs_.load(std::memory_order_relaxed) >= WRITE_SPACING_MS) notify();
  }
  // The prefix a follower of the file waits for (set before the workers start).
  void followPrefix(const std::atomic<int64_t>* awaited) { awaited_ = awaited; }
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
  const std::atomic<int64_t>* awaited_ = nullptr;
  platform::Event event_{false};
};
