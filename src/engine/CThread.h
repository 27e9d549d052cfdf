#pragma once
// A long-lived worker that sleeps on its own event until it is handed a task.
#include <atomic>
#include <cstdint>

#include "platform/Sync.h"

class CTask;
class DriverWake;

enum ThreadState : int {
  THREAD_STOP = 0,
  THREAD_BUSY = 1,
  THREAD_IDLE = 2,
};

class CThread {
 public:
  explicit CThread(void* parameter);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the OS thread: 1 on success, 0 otherwise.
  int init();
  void doTask(CTask* task);
  virtual void taskBusiness() = 0;
  // taskBusiness ended without finishing its task (it ran out of memory).
  virtual void taskFailed() {}

  int state() const { return state_.load(); }
  void setState(int state) { state_.store(state); }
  void wake() { wake_.Set(); }
  CTask* task() const { return task_; }
  // Waits for the OS thread to end; false when it did not within ms and was abandoned.
  bool join(int64_t ms) {
    if (abandoned_) return false;
    abandoned_ = !thread_.Join(ms);
    return !abandoned_;
  }
  bool started() const { return thread_.Joinable(); }
  // Told when a task ends (set before init; may stay null).
  void setDriverWake(DriverWake* wake) { driverWake_ = wake; }

 protected:
  DriverWake* driverWake() const { return driverWake_; }
  void* parameter_;

 private:
  static int ThreadFunc(CThread* self);

  std::atomic<int> state_{THREAD_IDLE};
  // Written by the hand-out before the state becomes BUSY, read by the worker after.
  CTask* task_ = nullptr;
  platform::Event wake_{false};
  DriverWake* driverWake_ = nullptr;
  bool abandoned_ = false;
  platform::JoinableThread thread_;
};
