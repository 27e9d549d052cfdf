#pragma once
// One download run: a task manager, a worker pool and the driver thread that hands
// tasks out, keeps the progress snapshot and saves the task-info file.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/CDownloadTaskManager.h"
#include "engine/CDownloadThreadManager.h"
#include "platform/Sync.h"

enum DownloadState : int {
  DOWNLOAD_STOP = 0,
  DOWNLOAD_RUN = 1,
  DOWNLOAD_IDLE = 2,
};

struct DownloadInfo {
  int64_t tick = 0;
  // Bytes on disk over all tasks.
  int64_t downloaded = 0;
  std::string speed = "0.0B/S";
  double percent = 0.0;
  int64_t elapsed = 0;
  std::string averageSpeedText = "0.0B/S";
  int requests = 0;

  // Bytes per second over the whole download time, in steps of 1000.
  int64_t averageSpeed() const { return elapsed == 0 ? 0 : downloaded / elapsed * 1000; }
};

class CDownloader {
 public:
  static constexpr int64_t DRIVER_WAIT_MS = 180000;

  CDownloader(std::string url, std::string localPath, std::string taskInfoPath, int workerCount,
              DownloadContext context = {});
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  EnumErrorCode downloadInit(const std::string& tag);
  int state() const { return m_state.load(); }
  void setState(int state) { m_state.store(state); }
  // Waits for the driver thread; false when it is still running after ms.
  bool waitThread(int64_t ms);
  // A consistent copy of the progress snapshot.
  DownloadInfo info() const;
  int64_t contentLength() const { return m_tasks.contentLength(); }
  int tasksCount() const { return static_cast<int>(m_tasks.allTasks().size()); }
  bool dispatched() const { return m_dispatched.load(); }
  void resetDownload();
  std::string buildCdnReport() const;

  static std::string formatByteCount(int64_t n);
  static std::string formatSize(int64_t n);

  CDownloadTaskManager& taskManager() { return m_tasks; }

 private:
  int downloaderThread();
  void updateDownloadInfo(bool force = false);
  bool allTasksDone() const;

  std::string m_url;
  std::string m_localPath;
  std::string m_taskInfoPath;
  int m_workerCount;
  DownloadContext m_context;
  std::atomic<int> m_state{DOWNLOAD_IDLE};
  std::atomic<bool> m_dispatched{false};
  mutable std::mutex m_infoMutex;
  DownloadInfo m_info;
  CDownloadTaskManager m_tasks;
  CDownloadThreadManager m_pool;
  bool m_threadAbandoned = false;
  platform::JoinableThread m_thread;
};
