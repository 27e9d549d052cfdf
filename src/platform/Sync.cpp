/*
 * Joins a thread within a limit by waiting on its completion event first.
 */
#include "platform/Sync.h"

#include "platform/Logging.h"

namespace platform {

void JoinableThread::LogOutOfMemory(const std::string& name) {
  LOG(INFO) << " Thread " << name << " ran out of memory; its work ended";
}

bool JoinableThread::Join(int64_t ms) {
  if (!thread_.joinable()) return true;
  if (ms != INFINITE_WAIT && !done_->WaitMs(ms)) {
    LOG(INFO) << " Thread " << name_ << " did not end within " << ms << " ms, detached";
    thread_.detach();
    return false;
  }
  // After a bounded wait the event is already set, so only the thread's last steps remain.
  thread_.join();
  return true;
}

}  // namespace platform
