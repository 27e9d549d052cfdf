#pragma once
// One download run: a task manager, a worker pool and the driver thread that hands
// tasks out, keeps the progress snapshot and saves the task-info file.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/CDownloadTaskManager.h"
#include "engine/CDownloadThreadManager.h"
#include "engine/ConnectionRamp.h"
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
  // Bytes received over all tasks, on disk or gathered by a worker for its next write
  // (at least downloaded, at most the file's size): what moves between two writes.
  int64_t arrived = 0;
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
  // The longest the driver waits between two looks at the run when nothing wakes it
  // (a task that ends, a write that lands, a change of state): the snapshot's tick
  // moves at least this often, which the owner's stall rule measures on.
  static constexpr int64_t DRIVER_PASS_MS = 50;
  // How often the driver looks while the ramp waits for the bytes of a new number of
  // tasks (the first hundred milliseconds or so of a run).
  static constexpr int64_t RAMP_LOOK_MS = 5;

  CDownloader(std::string url, std::string localPath, std::string taskInfoPath, int workerCount,
              DownloadContext context = {});
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  EnumErrorCode downloadInit(const std::string& tag);
  int state() const { return state_.load(); }
  void setState(int state) {
    state_.store(state);
    pool_.driverWake().notify();
  }
  // Nothing runs and nothing waits, yet tasks are not done: they failed in this run and
  // wait for the next one. Raised by the driver; the owner decides what follows.
  bool stranded() const { return stranded_.load(); }
  // Waits up to ms for a snapshot published after the one numbered seen (or for the run's
  // end); returns the number of the latest one.
  uint64_t waitForUpdate(uint64_t seen, int64_t ms) const;
  // Waits for the driver thread; false when it is still running after ms.
  bool waitThread(int64_t ms);
  // A consistent copy of the progress snapshot.
  DownloadInfo info() const;
  int64_t contentLength() const { return tasks_.contentLength(); }
  int tasksCount() const { return static_cast<int>(tasks_.allTasks().size()); }
  bool dispatched() const { return dispatched_.load(); }
  // A worker found the disk full during this run.
  bool diskFull() const { return pool_.diskFull(); }
  void resetDownload();
  std::string buildCdnReport() const;

  static std::string formatByteCount(int64_t n);
  static std::string formatSize(int64_t n);

  CDownloadTaskManager& taskManager() { return tasks_; }

 private:
  int downloaderThread();
  void updateDownloadInfo(bool force = false);
  // Tells the owner's waitForUpdate that something changed.
  void announce();
  bool allTasksDone() const;
  // Bytes complete from the file's first byte, task by task in file order.
  int64_t completePrefix() const;
  // Hands waiting tasks to idle workers, as many as the ramp lets run at once, and lets
  // the ramp look at the run. Returns how long the driver may wait at most.
  int64_t handOutTasks();

  std::string url_;
  std::string localPath_;
  std::string taskInfoPath_;
  int workerCount_;
  DownloadContext context_;
  std::atomic<int> state_{DOWNLOAD_IDLE};
  std::atomic<bool> dispatched_{false};
  std::atomic<bool> stranded_{false};
  mutable std::mutex infoMutex_;
  mutable std::condition_variable infoPublished_;
  // Counts the driver's publications (snapshots, its own state changes).
  uint64_t infoVersion_ = 0;
  DownloadInfo info_;
  CDownloadTaskManager tasks_;
  CDownloadThreadManager pool_;
  bool threadAbandoned_ = false;
  // Sum of the tasks' Rewinds last told to the watch (driver thread).
  int toldRewinds_ = 0;
  // How many tasks run at once, and the tasks handed out at its current number with
  // their workers' counts of arrived bytes then (driver thread).
  ConnectionRamp ramp_{workerCount_};
  std::vector<std::pair<const CDownloadTask*, int64_t>> handedOut_;
  // Bytes on disk that no worker of this run received (a resumed file's), less what
  // the workers had counted when the tasks last started over: with the workers' counts
  // it gives the run's received bytes.
  int64_t arrivedBase_ = 0;
  platform::JoinableThread thread_;
};
