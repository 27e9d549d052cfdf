#pragma once
#include <string>
// A worker that downloads one task at a time into the pool's output file.
#include <cstdint>
#include <memory>

#include "engine/CLibcurlTool.h"
#include "engine/CThread.h"

class CDownloadTask;

class CDownloadThread : public CThread {
 public:
  // What the callbacks learned about the response being received.
  struct Response {
    int64_t requestedStart = 0;
    long status = 0;
    bool rangeStartMatches = false;
    bool refusalLogged = false;
    // Received bytes not yet on disk; they belong at the task's DownloadedPos, which
    // moves only when they are written.
    std::string pending;
  };

  CDownloadThread(void* parameter, int fd);
  ~CDownloadThread() override;

  int taskBusiness() override;

  CDownloadTask* downloadTask() const;
  int fd() const { return m_fd; }
  Response& response() { return m_response; }
  void beginResponse(int64_t requestedStart) {
    m_response = Response{};
    m_response.requestedStart = requestedStart;
  }

 private:
  int m_fd;
  std::unique_ptr<CLibcurlTool> m_tool;
  Response m_response;
};
