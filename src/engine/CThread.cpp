#include "engine/CThread.h"

#include <new>
#include <sstream>
#include <thread>

#include "engine/CDownloadTask.h"
#include "engine/DriverWake.h"
#include "platform/Logging.h"

CThread::CThread(void* parameter) : parameter_(parameter) {}

CThread::~CThread() {
  // The owner stops and joins workers before destroying them; this is the last guard.
  int busy = THREAD_BUSY;
  int idle = THREAD_IDLE;
  if (!state_.compare_exchange_strong(busy, THREAD_STOP)) state_.compare_exchange_strong(idle, THREAD_STOP);
  wake_.Set();
}

int CThread::init() {
  try {
    thread_.Start("download worker", [this] { ThreadFunc(this); });
  } catch (const std::system_error& error) {
    LOG(INFO) << "  creat thread error code =  " << error.code().value();
    return 0;
  }
  return 1;
}

void CThread::doTask(CTask* task) {
  task_ = task;
  LOG(INFO) << " Tasks info, download begin, id = " << (task != nullptr ? task->id.load() : 0)
            << ", task status = " << (task != nullptr ? task->status.load() : 0)
            << ", thread status = " << state_.load();
  // BUSY before the wake-up, so the worker never wakes into an idle state.
  state_.store(THREAD_BUSY);
  wake_.Set();
}

int CThread::ThreadFunc(CThread* self) {
  std::ostringstream id;
  id << std::this_thread::get_id();
  for (;;) {
    const int state = self->state_.load();
    if (state == THREAD_IDLE) {
      LOG(INFO) << " wait before thread " << id.str();
      while (!self->wake_.WaitMs(60000)) {}
      LOG(INFO) << " wait after thread " << id.str();
    } else if (state == THREAD_STOP) {
      return 1;
    } else if (state == THREAD_BUSY) {
      // Out of memory ends this task, never the process.
      try {
        self->taskBusiness();
      } catch (const std::bad_alloc&) {
        LOG(INFO) << " worker out of memory, task ended";
        self->taskFailed();
      }
      // A stop requested during the task wins over going idle.
      int busy = THREAD_BUSY;
      self->state_.compare_exchange_strong(busy, THREAD_IDLE);
      // The driver hands out the next task (or ends the run) without waiting for its
      // next look.
      if (self->driverWake_ != nullptr) self->driverWake_->notify();
    }
    // No pause here: an idle worker sleeps on its event, a stopped one returns.
  }
}
