/*
 * Runs a real squid for as long as a SquidProxy object lives. The constructor fills a temporary
 * folder with password files and a configuration, forks squid on an unused port and polls until it
 * accepts connections; the destructor ends the process group, then removes the shared memory and
 * the folder. AccessLog and Count learn what went through the proxy from the log squid writes in
 * that folder.
 */
#include "SquidProxy.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/LocalServices.h"
#include "support/OutputChild.h"

namespace testing_support {

namespace {

constexpr const char* SQUID = "/usr/sbin/squid";
constexpr const char* HELPERS = "/usr/lib/squid/";

// The None case grants access itself. The login cases name only the helper; the constructor adds
// their access rules afterwards, because squid wants the auth_param lines before an acl of type
// proxy_auth.
std::string AuthLines(SquidLogin login, const std::filesystem::path& dir) {
  const std::string d = dir.string();
  switch (login) {
    case SquidLogin::None: return "http_access allow all\n";
    case SquidLogin::Basic:
      return "auth_param basic program " + std::string(HELPERS) + "basic_ncsa_auth " + d +
             "/passwd\nauth_param basic children 2\nauth_param basic realm proxy-test\n";
    case SquidLogin::Digest:
      return "auth_param digest program " + std::string(HELPERS) + "digest_file_auth " + d +
             "/digest\nauth_param digest children 2\nauth_param digest realm proxy-test\n";
    case SquidLogin::Ntlm:
      return "auth_param ntlm program " + std::string(HELPERS) + "ntlm_fake_auth\nauth_param ntlm children 2\n";
  }
  return {};
}

}  // namespace

bool SquidProxy::Available() {
  return access(SQUID, X_OK) == 0 && access((std::string(HELPERS) + "basic_ncsa_auth").c_str(), X_OK) == 0;
}

SquidProxy::SquidProxy(SquidLogin login) {
  char tmpl[] = "/tmp/squid-test-XXXXXX";
  // On failure service_ and dir_ stay empty and pid_ stays -1, so Started() is false and the
  // destructor has nothing to undo.
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  static int started = 0;
  service_ = "qmtest" + std::to_string(getpid()) + "x" + std::to_string(++started);
  // squid started as root works as the user "proxy": its logs must be writable for it.
  chmod(tmpl, 0777);
  port_ = UnusedPort();
  {
    // basic_ncsa_auth reads crypt-style hashes; digest_file_auth plain "user:password".
    std::string hash;
    RunTool({"openssl", "passwd", "-1", PASSWORD}, {}, &hash);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::ofstream(dir_ / "passwd") << USER << ":" << hash << "\n";
    std::ofstream(dir_ / "digest") << USER << ":" << PASSWORD << "\n";
  }
  const std::string d = dir_.string();
  std::ofstream conf(dir_ / "squid.conf");
  conf << "http_port 127.0.0.1:" << port_ << "\n"
       << "pid_filename " << d << "/squid.pid\n"
       << "access_log stdio:" << d << "/access.log squid\n"
       << "cache_log " << d << "/cache.log\n"
       << "cache_store_log none\ncache deny all\ncache_mem 8 MB\ncoredump_dir " << d << "\n"
       << "shutdown_lifetime 0 seconds\npinger_enable off\nnetdb_filename none\n"
       << "logfile_rotate 0\nbuffered_logs off\n"
       << AuthLines(login, dir_);
  if (login != SquidLogin::None)
    conf << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
  // Closed before the fork, so that squid reads the whole configuration and not just what has left
  // the buffer.
  conf.close();
  chmod((dir_ / "passwd").c_str(), 0644);
  chmod((dir_ / "digest").c_str(), 0644);

  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own lets the destructor end the login helpers together with squid.
    setpgid(0, 0);
    // With -N squid stays in the foreground, so pid_ remains the process to signal and wait for.
    execl(SQUID, SQUID, "-N", "-n", service_.c_str(), "-f", (dir_ / "squid.conf").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // At most 200 rounds of 50 ms, about ten seconds; a failed fork (-1) skips the loop.
  for (int i = 0; i < 200 && pid_ > 0; ++i) {
    if (Accepts(port_)) {
      started_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SquidProxy::~SquidProxy() {
  if (pid_ > 0) {
    // Asked first, so that squid removes its shared memory itself; killed when it does
    // not end within a few seconds.
    kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Sent even when squid ended by itself, since helpers may outlive it in the group.
    kill(-pid_, SIGKILL);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ec;
  if (!service_.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
      const std::string name = entry.path().filename().string();
      // The dash keeps a name ending in "x1" from matching the segments of "x12".
      if (name.rfind(service_ + "-", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string SquidProxy::AccessLog() const {
  std::ifstream in(dir_ / "access.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each round reads the log anew and counts from zero, for at most 60 rounds of 50 ms (about three
// seconds). The result can still be below atLeast when the time runs out.
int SquidProxy::Count(const std::string& text, int atLeast) const {
  int n = 0;
  for (int round = 0; round < 60; ++round) {
    std::istringstream lines(AccessLog());
    n = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) ++n;
    if (n >= atLeast) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return n;
}

}  // namespace testing_support
