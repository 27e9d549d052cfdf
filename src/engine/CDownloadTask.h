#pragma once
// One task of a download: a contiguous byte range of the remote file that one worker
// fetches with one ranged request.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

enum TaskStatus : int {
  TASK_WAITING = 0,
  TASK_DONE = 1,
  TASK_FAILED = 2,
  TASK_DISPATCHED = 3,
};

constexpr int64_t TASK_SIZE = 4194304;

class CTask {
 public:
  std::atomic<int> status{TASK_WAITING};
  std::atomic<int> id{0};
};

class CDownloadTask : public CTask {
 public:
  std::string RemotePath;
  std::string LocalPath;
  std::string CdnStatus;
  std::string HeaderTrail;
  int64_t StartPos = 0;
  // Last byte of the range; the last task of a file holds ContentLength here.
  int64_t EndPos = 0;
  // Where the next received byte goes. Written by the worker, read by the driver.
  std::atomic<int64_t> DownloadedPos{0};
  int64_t ContentLength = 0;
  std::atomic<int> RequestTimes{0};
  // Times DownloadedPos went back (a server sent the whole file again): bytes before
  // it are written a second time.
  std::atomic<int> Rewinds{0};

  // One past the last byte this task must put on disk. A non-last task ends at
  // EndPos inclusive; the last one (EndPos == ContentLength) ends at the file's end.
  int64_t FinishPos() const { return ContentLength > 0 ? std::min(EndPos + 1, ContentLength) : EndPos + 1; }
  // Done only once the last byte of the range is written.
  bool Finished() const { return DownloadedPos.load() >= FinishPos(); }
};
