#include "engine/CDownloadThreadManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/CDownloadThread.h"
#include "platform/Logging.h"
#include "platform/TelemetrySink.h"

CDownloadThreadManager::CDownloadThreadManager(std::string localPath, DownloadContext::ProcessFinder finder,
                                               TransferOptions options)
    : CThreadManager(nullptr),
      m_localPath(std::move(localPath)),
      m_finder(std::move(finder)),
      m_options(std::move(options)) {}

CDownloadThreadManager::~CDownloadThreadManager() {
  releaseThreads();
  closeFile();
}

void CDownloadThreadManager::closeFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// An existing partial download is reused and written in place; otherwise a new file.
int CDownloadThreadManager::openOutputFile() {
  const bool exists = ::access(m_localPath.c_str(), R_OK) == 0;
  const int flags = O_RDWR | O_CLOEXEC | (exists ? 0 : O_CREAT | O_TRUNC);
  return ::open(m_localPath.c_str(), flags, 0644);
}

int CDownloadThreadManager::createThreads(int count) {
  closeFile();
  m_fd = openOutputFile();
  if (m_fd < 0) {
    int error = errno;
    LOG(INFO) << "local file is NULL error code = " << error;
    // The file is the image of a running program (a copy of ourselves): end it and retry.
    if (error == ETXTBSY || error == EBUSY) {
      if (m_finder) m_finder(m_localPath, true, true);
      m_fd = openOutputFile();
      error = errno;
    }
    if (m_fd < 0) {
      LOG(INFO) << "after kill local file is NULL error code = " << error;
      platform::Telemetry().AddUserLog("Other", "OpenFileErrCode", std::to_string(error).c_str(), false);
      return -1;
    }
  }
  LOG(INFO) << " Create threads and init: " << count;
  for (int i = 0; i < count; ++i) {
    auto thread = std::make_unique<CDownloadThread>(m_parameter, m_fd, m_options);
    if (thread->init() == 1) addStartedThread(std::move(thread));
  }
  return static_cast<int>(threadCount());
}
