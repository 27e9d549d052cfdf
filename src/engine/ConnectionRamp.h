#pragma once
// How many tasks of a run go at once. A run starts with a few connections; while
// tasks wait, a window in which that many flowed shows whether more connections bring
// more speed. The number doubles while the speed grows with it (a server that holds
// each connection to a rate, a far server), and falls back to the last number that
// helped once doubling gains nothing (a line all connections share, or loopback, where
// more of them only split the same bytes). Tasks that run side by side finish
// together, far behind the file's first byte: the fewer run at once, the closer the
// complete part of the file follows the bytes that arrive, and with it the digests
// that follow the download.
#include <algorithm>
#include <cstdint>

class ConnectionRamp {
 public:
  // Connections at the start (the pool's least size).
  static constexpr int START = 4;
  // A window's least length, by the run's clock. On a far server it is longer: as many
  // times the wait from the hand-out to the bytes of the window's tasks (a few round
  // trips), so that the connections just opened are past their slow start.
  static constexpr int64_t WINDOW_MS = 50;
  static constexpr int64_t WINDOW_LATENCIES = 4;
  // Doubling must bring this many percent more speed to count as more speed.
  static constexpr int64_t GAIN_PERCENT = 50;

  explicit ConnectionRamp(int workers) : workers_(std::max(workers, 1)), limit_(std::min(START, workers_)) {
    if (limit_ >= workers_) settled_ = true;
  }

  // The most tasks that may run now.
  int limit() const { return limit_; }
  // No further change comes in this run.
  bool settled() const { return settled_; }

  // One look of the driver: `running` tasks run and all of them have received bytes
  // since they were handed out (`flowing`); `bytes` downloaded in the run so far;
  // `waiting`: tasks wait to be handed out. A window opens once the limit's worth of
  // tasks flows and then lasts its length whatever ends or starts in it.
  void look(int64_t nowMs, int64_t bytes, int running, bool flowing, bool waiting) {
    if (settled_) return;
    if (levelStartMs_ < 0) levelStartMs_ = nowMs;
    if (!waiting && !windowOpen_) {
      // Nothing more to hand out: the number of connections no longer matters.
      settled_ = true;
      return;
    }
    if (!windowOpen_) {
      // After a fall back the window waits for the tasks above the number to end.
      if (running != limit_ || !flowing) return;
      windowOpen_ = true;
      windowStartMs_ = nowMs;
      windowMs_ = std::max(WINDOW_MS, WINDOW_LATENCIES * (nowMs - levelStartMs_));
      windowBytes_ = bytes;
      return;
    }
    const int64_t elapsed = nowMs - windowStartMs_;
    if (elapsed < windowMs_) return;
    const int64_t speed = (bytes - windowBytes_) * 1000 / elapsed;
    windowOpen_ = false;
    levelStartMs_ = -1;
    if (confirming_) {
      confirming_ = false;
      if (speed * (100 + GAIN_PERCENT) <= higherSpeed_ * 100) {
        // Fewer connections are slower after all: the window that showed no gain read
        // the line wrong (a server that sends in bursts). Back up, and on from there.
        lastSpeed_ = speed;
        lastLimit_ = limit_;
        limit_ = higherLimit_;
        corrected_ = true;
        return;
      }
      settled_ = true;
      return;
    }
    if (lastSpeed_ < 0 || speed * 100 >= lastSpeed_ * (100 + GAIN_PERCENT)) {
      lastSpeed_ = speed;
      lastLimit_ = limit_;
      limit_ = std::min(limit_ * 2, workers_);
      if (limit_ == lastLimit_) settled_ = true;
      return;
    }
    // No gain: back to the last number that helped, which one more window confirms.
    higherLimit_ = limit_;
    higherSpeed_ = speed;
    limit_ = lastLimit_;
    if (corrected_) settled_ = true;
    else confirming_ = true;
  }

  // A window waits for every task of the number to flow: the driver looks often until
  // then, so that the wait it measures is the line's, not the driver's.
  bool awaitingWindow() const { return !settled_ && !windowOpen_; }

  // Milliseconds until the open window ends (for the driver's wait); -1 when none is open.
  int64_t msToWindowEnd(int64_t nowMs) const {
    if (settled_ || !windowOpen_) return -1;
    return std::max<int64_t>(windowStartMs_ + windowMs_ - nowMs, 0);
  }

 private:
  const int workers_;
  int limit_;
  int lastLimit_ = 0;
  int64_t lastSpeed_ = -1;
  bool confirming_ = false;
  bool corrected_ = false;
  int higherLimit_ = 0;
  int64_t higherSpeed_ = 0;
  bool settled_ = false;
  bool windowOpen_ = false;
  int64_t levelStartMs_ = -1;
  int64_t windowStartMs_ = 0;
  int64_t windowMs_ = WINDOW_MS;
  int64_t windowBytes_ = 0;
};
