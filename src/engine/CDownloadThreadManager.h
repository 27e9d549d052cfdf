#pragma once
// The download pool: opens the shared output file and builds the download workers.
#include <functional>
#include <string>

#include "engine/CThreadManager.h"

class CDownloadThreadManager : public CThreadManager {
 public:
  // Finds (and, with kill, ends) the process whose executable is fullPath; true when
  // one was found. The system services plug the real one in; by default none is found.
  using ProcessFinder = std::function<bool(const std::string& fullPath, bool kill, bool alsoTmp)>;
  static void SetProcessFinder(ProcessFinder finder);

  explicit CDownloadThreadManager(std::string localPath);
  ~CDownloadThreadManager() override;

  // Number of workers started, or -1 when the output file cannot be opened.
  int createThreads(int count) override;
  int fd() const { return m_fd; }
  void closeFile();
  const std::string& localPath() const { return m_localPath; }

 private:
  int openOutputFile();
  int m_fd = -1;
  std::string m_localPath;
};
