#pragma once
// The worker pool's idle and busy lists and the hand-out of tasks.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/CThread.h"
#include "engine/DriverWake.h"

class CTask;

class CThreadManager {
 public:
  static constexpr int64_t STOP_WAIT_MS = 30000;

  explicit CThreadManager(void* parameter);
  virtual ~CThreadManager();
  CThreadManager(const CThreadManager&) = delete;
  CThreadManager& operator=(const CThreadManager&) = delete;

  virtual int createThreads(int count) = 0;
  CThread* getOneFreeThreads();
  // True when an idle worker took the task.
  bool giveTaskToAThreadTodo(CTask* task);
  void recycleThreads();
  void stopThreads();
  // Forgets every worker (the run's reset). Workers that never ended are left alive
  // on purpose: their threads still use them.
  void releaseThreads();

  size_t idleCount() const { return idle_.size(); }
  size_t busyCount() const { return busy_.size(); }
  size_t threadCount() const { return threads_.size(); }
  // What the workers tell the driver through: the driver waits on it.
  DriverWake& driverWake() { return driverWake_; }

 protected:
  void addStartedThread(std::unique_ptr<CThread> thread);
  const std::vector<std::unique_ptr<CThread>>& threads() const { return threads_; }
  void* parameter_;

 private:
  std::vector<CThread*> idle_;
  std::vector<CThread*> busy_;
  std::vector<std::unique_ptr<CThread>> threads_;
  DriverWake driverWake_;
};
