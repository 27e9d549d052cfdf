#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (free port) for the download engine's tests.
// Each path is a resource whose faults are switched on per test: ignoring ranges,
// a size that changes after the probe, redirects, a body cut, stalled or reset
// half-way, CDN headers, wrong Content-Range starts, forced status codes, refused
// HEAD requests, lower-case header names and a slow line.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct TestResource {
  std::string body;
  bool honourRanges = true;
  // Non-empty: answer with redirectStatus and this Location.
  std::string redirectTo;
  int redirectStatus = 302;
  // Extra header lines ("Name: value") sent with every answer.
  std::vector<std::string> headers;
  // Served to GETs once a HEAD was answered (the file changed on the server).
  bool changeAfterProbe = false;
  std::string bodyAfterProbe;
  // Close the connection after this many body bytes of a GET (-1: never).
  int64_t cutAfter = -1;
  // Stop sending after this many body bytes of a GET until ReleaseStalls (-1: never).
  int64_t stallAfter = -1;
  // Instead of closing a stalled answer when released: pause it at every multiple of
  // stallAfter bytes, each ReleaseStalls letting every paused answer send one more step
  // (bytes that arrive in waves, whatever the machine's speed).
  bool resumeAfterStall = false;
  // Shift the start reported in Content-Range by this much (bytes served stay right).
  int64_t contentRangeShift = 0;
  // A generated body of this many bytes (byte i is PatternByte(i)), for sizes that do
  // not fit in memory; used instead of body when positive.
  int64_t patternSize = 0;
  // Force a status for GETs (0: normal); the body is a short error text.
  int forcedStatus = 0;
  // Answer HEAD requests with this status and no size (0: normal).
  int headStatus = 0;
  // Send every header name in lower case (as HTTP/2 and some proxies do).
  bool lowerCaseHeaders = false;
  // Body bytes per second of each connection (0: as fast as the socket takes them).
  int64_t bytesPerSecond = 0;
  // Body bytes per second of all this path's answers together: a line they share, as
  // a slow access line is shared by every connection over it (0: no such line).
  int64_t totalBytesPerSecond = 0;
  // Reset the connection (RST) after this many body bytes of a GET (-1: never).
  int64_t resetAfter = -1;
  // Only the first this many GETs meet the cut, stall and reset faults (-1: all).
  int faultyGets = -1;

  static TestResource Body(std::string body) {
    TestResource resource;
    resource.body = std::move(body);
    return resource;
  }
  static TestResource Redirect(std::string to, int status = 302) {
    TestResource resource;
    resource.redirectTo = std::move(to);
    resource.redirectStatus = status;
    return resource;
  }
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  void Set(const std::string& path, TestResource resource);
  void ReleaseStalls();

  int HeadCount(const std::string& path) const;
  struct SharedLine;
  int GetCount(const std::string& path) const;
  // Range header values of GETs of path, in arrival order ("" when none).
  std::vector<std::string> Ranges(const std::string& path) const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool SendAll(int fd, const char* data, size_t length);
  // Sends body bytes [from, from + length) of the resource (generated or stored).
  bool SendBody(int fd, const TestResource& resource, const std::string& body, int64_t from, int64_t length);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable stallCv_;
  bool stallsReleased_ = false;
  uint64_t releases_ = 0;
  std::map<std::string, std::shared_ptr<const TestResource>> resources_;
  std::map<std::string, std::shared_ptr<SharedLine>> lines_;
  std::map<std::string, int> heads_, gets_;
  std::map<std::string, bool> probed_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::vector<std::thread> workers_;
  std::vector<int> clientFds_;
};

inline char PatternByte(int64_t i) { return static_cast<char>((i * 31 + (i >> 20) * 7 + 5) & 0xff); }

// A random byte string of the given size (seeded, so failures repeat).
std::string RandomBytes(size_t size, unsigned seed = 7);

}  // namespace testing_support
