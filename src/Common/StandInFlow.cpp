/*
 * Shows the running page, then posts a download failure instead of starting any work.
 */
#include "Common/StandInFlow.h"

#include "platform/Logging.h"

int StandInFlow::BeginInstallTask() {
  window_.ShowRunningPage();
  window_.SelectPages(1, 1);
  LOG(INFO) << " no usable URL: this build has no install flow";
  window_.PostPipelineMessage(install::WM_DOWNLOAD_FAILED, EC_NO_URL);
  return 0;
}
