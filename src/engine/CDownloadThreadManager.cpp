#include "engine/CDownloadThreadManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/CDownloadThread.h"
#include "engine/SafeFiles.h"
#include "platform/Logging.h"
#include "platform/Process.h"

CDownloadThreadManager::CDownloadThreadManager(std::string localPath, DownloadContext::ProcessFinder finder,
                                               TransferOptions options)
    : CThreadManager(nullptr),
      localPath_(std::move(localPath)),
      finder_(std::move(finder)),
      options_(std::move(options)) {
  options_.ResolveSession();
  parameter_ = &fileMutex_;
}

CDownloadThreadManager::~CDownloadThreadManager() {
  releaseThreads();
  closeFile();
}

void CDownloadThreadManager::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// An existing partial download is reused and written in place; otherwise a new file.
// A link at the path is never followed (the folder may be reachable by others).
int CDownloadThreadManager::openOutputFile() { return engine_files::OpenForUpdate(localPath_); }

int64_t CDownloadThreadManager::arrivedBytes() const {
  int64_t sum = 0;
  for (const auto& thread : threads()) sum += static_cast<const CDownloadThread*>(thread.get())->arrivedBytes();
  return sum;
}

int64_t CDownloadThreadManager::arrivedBytesOf(const CTask* task) const {
  for (const auto& thread : threads())
    if (thread->task() == task) return static_cast<const CDownloadThread*>(thread.get())->arrivedBytes();
  return -1;
}

int CDownloadThreadManager::createThreads(int count) {
  closeFile();
  fd_ = openOutputFile();
  if (fd_ < 0) {
    int error = errno;
    // Logged and reported as the Windows codes the reports have always carried.
    LOG(INFO) << "local file is NULL error code = " << platform::WindowsErrorFromErrno(error);
    // The file is the image of a running program (a copy of ourselves): end it and retry.
    if (error == ETXTBSY || error == EBUSY) {
      if (finder_) finder_(localPath_, true, true);
      fd_ = openOutputFile();
      error = errno;
    }
    if (fd_ < 0) {
      const std::string code = std::to_string(platform::WindowsErrorFromErrno(error));
      LOG(INFO) << "after kill local file is NULL error code = " << code;
      options_.session->Telemetry().AddUserLog("Other", "OpenFileErrCode", code.c_str(), false);
      return -1;
    }
  }
  LOG(INFO) << " Create threads and init: " << count;
  for (int i = 0; i < count; ++i) {
    auto thread = std::make_unique<CDownloadThread>(parameter_, fd_, options_, &rangesIgnored_, &diskFull_);
    thread->setDriverWake(&driverWake());
    if (thread->init() == 1) addStartedThread(std::move(thread));
  }
  return static_cast<int>(threadCount());
}
