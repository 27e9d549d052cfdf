/*
 * Stops the run first, then either tears down or ends the process, depending on whether the run's
 * threads ended in time.
 */
#include "install/RunEnd.h"

#include <unistd.h>

#include <cstdio>

#include "platform/Logging.h"

namespace install {

void EndRun(IInstallFlow& flow, std::int64_t limitMs, const std::function<void()>& destroy,
            const std::function<void()>& beforeExit) {
  flow.OnWindowClosing();
  if (flow.WaitForThreads(limitMs)) {
    if (destroy) destroy();
    return;
  }
  LOG(INFO) << " a thread of the install run did not end on request; the process ends without tearing down";
  if (beforeExit) beforeExit();
  // _exit runs no exit handlers or destructors and leaves stdio buffers unwritten, so the log and
  // the open streams are flushed by hand first.
  el::Loggers::flushAll();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace install
