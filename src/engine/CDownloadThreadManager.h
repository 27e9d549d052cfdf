#pragma once
// The download pool: opens the shared output file and builds the download workers.
#include <atomic>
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
  int fd() const { return m_fd; }
  void closeFile();
  const std::string& localPath() const { return m_localPath; }
  // A worker met a server that answers ranges with the whole file.
  bool rangesIgnored() const { return m_rangesIgnored.load(); }
  void clearRangesIgnored() { m_rangesIgnored.store(false); }

 private:
  int openOutputFile();
  int m_fd = -1;
  std::string m_localPath;
  DownloadContext::ProcessFinder m_finder;
  TransferOptions m_options;
  std::atomic<bool> m_rangesIgnored{false};
};
