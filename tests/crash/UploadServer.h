#pragma once
// A log-upload service on 127.0.0.1 (free port) that records each request's headers
// and its multipart parts in the order they arrived, and answers with a set status.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crash_test {

struct UploadPart {
  std::string name, filename, content;
};

struct UploadRequest {
  httplib::Headers headers;
  std::vector<UploadPart> parts;
};

class UploadServer {
 public:
  UploadServer();
  ~UploadServer();
  // The address to hand to the program as its log-upload endpoint.
  std::string Url() const;
  void SetStatus(int status) { status_ = status; }
  std::vector<UploadRequest> Requests() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> status_{200};
  mutable std::mutex mutex_;
  std::vector<UploadRequest> requests_;
};

// The entries of a ZIP archive held in memory: name, content and compression method.
struct ZipEntry {
  std::string name, content;
  int method = -1;
  bool operator==(const ZipEntry&) const = default;
};
std::vector<ZipEntry> ListZip(const std::string& bytes);

}  // namespace crash_test
