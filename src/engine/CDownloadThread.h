#pragma once
// A worker that downloads one task at a time into the pool's output file: it runs the
// ranged transfer of its own transfer tool and places what arrives.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/CThread.h"
#include "engine/HttpHeaders.h"
#include "engine/RangeReceiver.h"
#include "engine/TransferOptions.h"

class CDownloadTask;
class CLibcurlTool;

class CDownloadThread : public CThread, public IRangeReceiver {
 public:
  // Received bytes are gathered up to this much before one positional write.
  static constexpr size_t WRITE_BATCH = 512 * 1024;

  // What the callbacks learned about the response being received.
  struct Response {
    int64_t requestedStart = 0;
    long status = 0;
    bool rangeStartMatches = false;
    bool refusalLogged = false;
    // The whole file came instead of the range asked for (the server ignores ranges).
    bool wholeBody = false;
    // The header of the response being received.
    http_headers::Response header;
    // Received bytes not yet on disk; they belong at the task's DownloadedPos, which
    // moves only when they are written.
    std::string pending;
  };

  // rangesIgnored (may be null) is raised when a server answers a range with the
  // whole file, so that the run can switch to one stream; diskFull (may be null) when
  // a write found no room left on the disk.
  CDownloadThread(void* parameter, int fd, const TransferOptions& options = {},
                  std::atomic<bool>* rangesIgnored = nullptr, std::atomic<bool>* diskFull = nullptr);
  ~CDownloadThread() override;

  void taskBusiness() override;
  void taskFailed() override;

  CDownloadTask* downloadTask() const;
  int fd() const { return fd_; }
  const Response& response() const { return response_; }
  // Bytes of the file this worker has taken in, whether on disk or still gathered for
  // the next write; bytes that were dropped again (a failed write, a server that starts
  // the file over) are taken off. Any thread reads it while the worker runs.
  int64_t arrivedBytes() const { return arrived_.load(std::memory_order_relaxed); }

  // IRangeReceiver
  int transferId() const override;
  void beginTransfer(int64_t start) override;
  bool onHeaderLine(const char* line, size_t length) override;
  size_t onBody(const char* data, size_t length) override;
  bool endTransfer() override;

 private:
  // Writes the gathered bytes at DownloadedPos and moves it; false on a short write.
  bool flushPending(size_t& received, size_t& written);
  void logWriteError(size_t received, size_t written) const;

  // Once a response's header is whole: the CDN trail, and whether its Content-Range
  // fits the task (false ends the transfer).
  bool checkResponseHeader(CDownloadTask& task);

  // Whether a 200 answer (the whole file) may be placed for the current task.
  bool acceptWholeBody();

  int fd_;
  std::atomic<bool>* rangesIgnored_;
  std::atomic<bool>* diskFull_;
  std::unique_ptr<CLibcurlTool> tool_;
  Response response_;
  std::atomic<int64_t> arrived_{0};
};
