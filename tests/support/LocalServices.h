#pragma once
// The maker's web services, played on 127.0.0.1 (free ports) for tests and the demo:
// the update service answering "/queryDownloader" with a "<Downloader>" reply and the
// alert service taking "/api/exception/send" form posts. Each records what it got.
#include <httplib.h>

#include <atomic>
#include <cstdint>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct ReceivedRequest {
  std::string method, path, query, body;
};

class LocalService {
 public:
  LocalService();
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string Url(const std::string& path = "") const;
  std::vector<ReceivedRequest> Requests() const;
  // Bodies of the requests to one path, in arrival order.
  std::vector<std::string> Bodies(const std::string& path) const;

 protected:
  // Subclasses add their routes, then start serving.
  void Start();
  void Record(const httplib::Request& request);
  httplib::Server server_;

 private:
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

// GET /queryDownloader: answers with the reply set (200, text/xml).
class UpdateService : public LocalService {
 public:
  UpdateService();
  void SetReply(std::string body);
  // Answers each request with what `reply` makes for the request's nonce parameter
  // (a service that signs each answer); replaces the fixed reply.
  void SetReplyMaker(std::function<std::string(const std::string& nonce)> reply);
  // The query strings received, in order.
  std::vector<std::string> Queries() const;

 private:
  std::mutex replyMutex_;
  std::string reply_;
  std::function<std::string(const std::string& nonce)> maker_;
};

// POST /api/exception/send: answers {"code":0}.
class AlertService : public LocalService {
 public:
  AlertService();
  std::string Endpoint() const { return Url("/api/exception/send"); }
  std::vector<std::string> Reports() const { return Bodies("/api/exception/send"); }
};

// A network that wants its user to sign in first (a hotel's, an airport's): every
// request to any address and path is answered 200 with its sign-in page (text/html).
class CaptivePortal : public LocalService {
 public:
  static constexpr const char* PAGE =
      "<!DOCTYPE html>\n<html><head><title>Welcome</title></head>"
      "<body><form action=\"/login\"><p>Sign in to use the network</p></form></body></html>\n";
  CaptivePortal();
};

// A service that sends more than anyone should keep: every GET or POST of any path is
// answered 200 with `head` and then filler, shaped as asked. The filler is made while
// it is sent, so the server itself holds little.
class HostileService : public LocalService {
 public:
  enum class Shape {
    LONG,     // head + fillerBytes, with its length
    ENDLESS,  // head + filler, chunked, until the client goes (or 8 GiB)
    CUT,      // a length of head + fillerBytes, then the connection closes after head
    GZIP,     // "Content-Encoding: gzip": head + fillerBytes zeros, compressed
  };
  HostileService(Shape shape, std::string head, uint64_t fillerBytes = 0);
  // Bytes of bodies sent (after compression) over all requests.
  uint64_t SentBytes() const { return sent_.load(); }

 private:
  Shape shape_;
  std::string head_;
  uint64_t filler_;
  std::string gzipped_;
  std::atomic<uint64_t> sent_{0};
};

// Peak resident memory of this process: ResetPeakMemory starts a new peak from what is
// resident now; PeakMemoryGrowth is how far the peak rose above that since.
void ResetPeakMemory();
int64_t PeakMemoryGrowth();
// A bound on PeakMemoryGrowth for what the program itself keeps, scaled where a
// sanitizer adds its own: AddressSanitizer keeps freed blocks in a quarantine (up to
// 256 MiB) and pads every block with redzones, about twice the resident memory for
// these tests; ThreadSanitizer's shadow memory costs about as much again.
int64_t PeakMemoryBound(int64_t bytes);

// "<Downloader><Tag>value</Tag>...</Downloader>" from pairs, in order.
std::string DownloaderReply(const std::vector<std::pair<std::string, std::string>>& fields);

// The decoded fields of an "a=b&c=d" form body (values percent-decoded).
std::map<std::string, std::string> ParseForm(const std::string& body);

// A port on 127.0.0.1 that nothing listens on.
int UnusedPort();

// A host name that never resolves, and fails at once on any machine: its first label is
// longer than DNS allows, so the resolver refuses it without asking a name server (an
// ordinary ".invalid" name is sent to the machine's name server, which may be slow or
// never answer).
inline const std::string UNRESOLVABLE_HOST = std::string(64, 'x') + ".invalid";

// Whether something accepts connections on 127.0.0.1:port (a server started by the test).
bool Accepts(int port);

}  // namespace testing_support
