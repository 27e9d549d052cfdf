/*
 * Keeps workers in one owning list and two lists of plain pointers, idle and busy. A hand-out
 * moves a worker from idle to busy, and it can be picked again only after recycleThreads has seen
 * its state return to idle. The lists have no lock, so calls must not overlap.
 */
#include "engine/CThreadManager.h"

#include <algorithm>

#include "engine/CDownloadTask.h"
#include "platform/Logging.h"

CThreadManager::CThreadManager(void* parameter) : parameter_(parameter) {}

CThreadManager::~CThreadManager() { releaseThreads(); }

CThread* CThreadManager::getOneFreeThreads() {
  if (idle_.empty()) {
    LOG(INFO) << "is no free threads";
    return nullptr;
  }
  CThread* thread = idle_.back();
  idle_.pop_back();
  return thread;
}

bool CThreadManager::giveTaskToAThreadTodo(CTask* task) {
  CThread* thread = getOneFreeThreads();
  if (thread == nullptr) {
    LOG(INFO) << "get free thread is null" << (task != nullptr ? task->id.load() : 0);
    return false;
  }
  thread->doTask(task);
  busy_.push_back(thread);
  return true;
}

void CThreadManager::recycleThreads() {
  auto idle =
      std::stable_partition(busy_.begin(), busy_.end(), [](CThread* thread) { return thread->state() != THREAD_IDLE; });
  idle_.insert(idle_.end(), idle, busy_.end());
  busy_.erase(idle, busy_.end());
}

void CThreadManager::stopThreads() {
  for (CThread* thread : idle_) {
    // The state goes first: a worker woken before it could still read idle and go back to waiting.
    thread->setState(THREAD_STOP);
    thread->wake();
  }
  LOG(INFO) << " start wait threads exit";
  for (auto& thread : threads_) thread->join(STOP_WAIT_MS);
  LOG(INFO) << " end wait threads exit";
}

void CThreadManager::releaseThreads() {
  // Every started worker is told to stop before the first join, so they wind down side by side.
  for (auto& thread : threads_) {
    if (!thread->started()) continue;
    thread->setState(THREAD_STOP);
    thread->wake();
  }
  for (auto& thread : threads_) {
    if (!thread->join(STOP_WAIT_MS)) {
      LOG(INFO) << " worker did not end, abandoned";
      (void)thread.release();
    }
  }
  threads_.clear();
  idle_.clear();
  busy_.clear();
}

void CThreadManager::addStartedThread(std::unique_ptr<CThread> thread) {
  // The plain pointer is taken before the move empties thread.
  idle_.push_back(thread.get());
  threads_.push_back(std::move(thread));
}
