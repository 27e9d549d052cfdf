#pragma once
// A long-lived worker that sleeps on its own event until it is handed a task.
#include <atomic>
#include <cstdint>

#include "platform/Sync.h"

class CTask;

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

  int state() const { return m_state.load(); }
  void setState(int state) { m_state.store(state); }
  void wake() { m_wake.Set(); }
  CTask* task() const { return m_task; }
  // Waits for the OS thread to end; false when it did not within ms and was abandoned.
  bool join(int64_t ms) {
    if (m_abandoned) return false;
    m_abandoned = !m_thread.Join(ms);
    return !m_abandoned;
  }
  bool started() const { return m_thread.Joinable(); }

 protected:
  void* m_parameter;

 private:
  static int ThreadFunc(CThread* self);

  std::atomic<int> m_state{THREAD_IDLE};
  // Written by the hand-out before the state becomes BUSY, read by the worker after.
  CTask* m_task = nullptr;
  platform::Event m_wake{false};
  bool m_abandoned = false;
  platform::JoinableThread m_thread;
};
