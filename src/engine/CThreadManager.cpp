#include "engine/CThreadManager.h"

#include <algorithm>

#include "engine/CDownloadTask.h"
#include "platform/Logging.h"

CThreadManager::CThreadManager(void* parameter) : m_parameter(parameter) {}

CThreadManager::~CThreadManager() { releaseThreads(); }

CThread* CThreadManager::getOneFreeThreads() {
  if (m_idle.empty()) {
    LOG(INFO) << "is no free threads";
    return nullptr;
  }
  CThread* thread = m_idle.back();
  m_idle.pop_back();
  return thread;
}

bool CThreadManager::giveTaskToAThreadTodo(CTask* task) {
  CThread* thread = getOneFreeThreads();
  if (thread == nullptr) {
    LOG(INFO) << "get free thread is null" << (task != nullptr ? task->id.load() : 0);
    return false;
  }
  thread->doTask(task);
  m_busy.push_back(thread);
  return true;
}

void CThreadManager::recycleThreads() {
  auto idle = std::stable_partition(m_busy.begin(), m_busy.end(),
                                    [](CThread* thread) { return thread->state() != THREAD_IDLE; });
  m_idle.insert(m_idle.end(), idle, m_busy.end());
  m_busy.erase(idle, m_busy.end());
}

void CThreadManager::stopThreads() {
  for (CThread* thread : m_idle) {
    thread->setState(THREAD_STOP);
    thread->wake();
  }
  LOG(INFO) << " start wait threads exit";
  for (auto& thread : m_threads) thread->join(STOP_WAIT_MS);
  LOG(INFO) << " end wait threads exit";
}

void CThreadManager::releaseThreads() {
  for (auto& thread : m_threads) {
    if (!thread->started()) continue;
    thread->setState(THREAD_STOP);
    thread->wake();
  }
  for (auto& thread : m_threads) {
    if (!thread->join(STOP_WAIT_MS)) {
      LOG(INFO) << " worker did not end, abandoned";
      (void)thread.release();
    }
  }
  m_threads.clear();
  m_idle.clear();
  m_busy.clear();
}

void CThreadManager::addStartedThread(std::unique_ptr<CThread> thread) {
  m_idle.push_back(thread.get());
  m_threads.push_back(std::move(thread));
}
