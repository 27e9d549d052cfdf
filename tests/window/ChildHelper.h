#pragma once
// Helper processes of the tests (a bus, a monitor, an X server, xdotool): started with
// an argument vector, their standard output read with bounded real waits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace window_test {

// A helper process with its standard output on a pipe; stopped at scope end.
struct Helper {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;
  // extraEnv entries ("NAME=value") replace inherited ones of the same name.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& x : extraEnv)
        replaced = replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
      if (!replaced) env.push_back(entry);
    }
    for (const std::string& x : extraEnv) env.push_back(x);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fds[0];
    if (rc != 0) pid = -1;
    return rc == 0;
  }
  // Reads until `text` has been seen `times` times, waiting at most `ms` real milliseconds.
  bool WaitFor(const std::string& text, int ms, size_t times = 1) {
    auto seen = [&] {
      size_t n = 0;
      for (size_t at = buffer.find(text); at != std::string::npos; at = buffer.find(text, at + 1)) ++n;
      return n;
    };
    for (int waited = 0; seen() < times; waited += 50) {
      if (waited > ms) return false;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char chunk[4096];
        const ssize_t n = read(out, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
      }
    }
    return true;
  }
  // The first whole line that starts with `prefix` ("" when none came within ms).
  std::string WaitForLine(const std::string& prefix, int ms) {
    for (int waited = 0; waited <= ms; waited += 50) {
      for (size_t start = 0; start < buffer.size();) {
        const size_t end = buffer.find('\n', start);
        if (end == std::string::npos) break;
        if (buffer.compare(start, prefix.size(), prefix) == 0) return buffer.substr(start, end - start);
        start = end + 1;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char chunk[4096];
        const ssize_t n = read(out, chunk, sizeof chunk);
        if (n <= 0) return {};
        buffer.append(chunk, static_cast<size_t>(n));
      }
    }
    return {};
  }
  ~Helper() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

// Waits for the helper to end by itself (at most ms real milliseconds); its exit status, or -1.
inline int WaitExit(Helper& h, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
    int status = 0;
    if (waitpid(h.pid, &status, WNOHANG) == h.pid) {
      h.pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(50000);
  }
  return -1;
}

inline bool OnPath(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace window_test
