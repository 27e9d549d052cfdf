#pragma once
// Debian's squid on 127.0.0.1 with a private configuration, for the proxy tests and
// the proxy benchmark: no login, or a login checked by one of squid's helpers
// (Basic, Digest, NTLM). The access log tells which requests went through it.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

enum class SquidLogin { None, Basic, Digest, Ntlm };

class SquidProxy {
 public:
  static constexpr const char* USER = "alice";
  static constexpr const char* PASSWORD = "s3cret@pass";
  // True when squid and its helpers are installed.
  static bool Available();

  explicit SquidProxy(SquidLogin login);
  ~SquidProxy();
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  // True once it accepts connections.
  bool Started() const { return started_; }
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The access log's text so far (squid writes each line when a request ends).
  std::string AccessLog() const;
  // How many access log lines name `text`, once there are at least `atLeast` of them
  // or a few seconds have passed (squid writes a line just after its answer).
  int Count(const std::string& text, int atLeast = 1) const;

 private:
  std::filesystem::path dir_;
  // squid's service name: its shared memory segments (/dev/shm/<name>-*.shm) carry it,
  // so that no two squids, of this run or of another user's, share or block them.
  std::string service_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace testing_support
