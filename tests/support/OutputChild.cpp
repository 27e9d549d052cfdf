#include "support/OutputChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

extern char** environ;

namespace testing_support {

bool ReadLine(int fd, std::string& buffer, std::string& line, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char chunk[512];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }
}

bool OutputChild::Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int passFd) {
  Stop();
  int fds[2];
  if (args.empty() || pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, passFd, 3);
  std::vector<std::string> env;
  auto overridden = [&](std::string_view item) {
    for (const std::string& e : extraEnv)
      if (item.substr(0, item.find('=') + 1) == std::string_view(e).substr(0, e.find('=') + 1)) return true;
    return item.starts_with("WAYLAND_DISPLAY=");
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawnp(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

bool OutputChild::Wait(int ms) {
  if (pid_ <= 0) return true;
  int status = 0;
  if (ms < 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void OutputChild::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    Wait(-1);
  }
  if (out_ >= 0) close(out_);
  out_ = -1;
  buffer_.clear();
}

}  // namespace testing_support
