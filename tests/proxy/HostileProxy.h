#pragma once
// A proxy on 127.0.0.1 (free port) that never serves: it greets in another protocol,
// answers with no HTTP, closes or resets without a word, or never takes the
// connection at all (its queue of connections is full, so the connect hangs).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class HostileProxy {
 public:
  enum class Kind { Banner, NoHttp, CloseAtOnce, Reset, BlackHole };
  explicit HostileProxy(Kind kind);
  ~HostileProxy();
  HostileProxy(const HostileProxy&) = delete;
  HostileProxy& operator=(const HostileProxy&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_.load(); }

 private:
  void Serve();

  Kind kind_;
  int listenFd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;  // the connections that fill a black hole's queue
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace testing_support
