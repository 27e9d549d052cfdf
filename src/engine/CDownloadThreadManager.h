#pragma once
// The download pool: opens the shared output file and builds the download workers.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/CThreadManager.h"
#include "engine/DownloadContext.h"

class CDownloadThreadManager : public CThreadManager {
 public:
  // The finder frees an output file held by a running program; the transfer options
  // go to every worker.
  explicit CDownloadThreadManager(std::string localPath, DownloadContext::ProcessFinder finder = {},
                                  TransferOptions options = {});
  ~CDownloadThreadManager() override;

  // Number of workers started, or -1 when the output file cannot be opened.
  int createThreads(int count) override;
  int fd() const { return fd_; }
  void closeFile();
  const std::string& localPath() const { return localPath_; }
  // A worker met a server that answers ranges with the whole file.
  bool rangesIgnored() const { return rangesIgnored_.load(); }
  void clearRangesIgnored() { rangesIgnored_.store(false); }
  // A worker's write found the disk full.
  bool diskFull() const { return diskFull_.load(); }
  // Bytes the workers have taken in, on disk or not yet (driver thread, while they run).
  int64_t arrivedBytes() const;
  // Bytes the worker that runs `task` has taken in so far (over all its tasks); -1 when
  // no worker holds it.
  int64_t arrivedBytesOf(const CTask* task) const;

 private:
  int openOutputFile();
  // Around every write into the output file; handed to the workers as their parameter.
  std::mutex fileMutex_;
  int fd_ = -1;
  std::string localPath_;
  DownloadContext::ProcessFinder finder_;
  TransferOptions options_;
  std::atomic<bool> rangesIgnored_{false};
  std::atomic<bool> diskFull_{false};
};
