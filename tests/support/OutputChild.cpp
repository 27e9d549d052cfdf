/*
 * Starts programs with their standard output on a pipe and reads it within time limits. ReadSome
 * moves what has arrived into a buffer and a transcript: ReadLine consumes the buffer, while
 * WaitFor and WaitForLine search the whole transcript and consume nothing. Start calls Stop first,
 * so an object runs one child at a time. RunTool uses this to run a program to its end, and
 * VirtualDisplay to keep an X server for tests.
 */
#include "support/OutputChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

// Appends what `fd` has within `ms` to `buffer`; false at the end of the output.
bool ReadAvailable(int fd, std::string& buffer, int ms) {
  pollfd p{fd, POLLIN, 0};
  // No data within the time is not the end of the output, so the caller keeps polling until its
  // own deadline.
  if (poll(&p, 1, ms) <= 0) return true;
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

bool TakeLine(std::string& buffer, std::string& line) {
  const size_t nl = buffer.find('\n');
  if (nl == std::string::npos) return false;
  line = buffer.substr(0, nl);
  buffer.erase(0, nl + 1);
  return true;
}

}  // namespace

// Takes a line already in the buffer before looking at the clock or the descriptor. What follows
// the line stays there, so the caller must pass the same buffer each time. Text without a closing
// newline is not returned, even at the end of the output.
bool ReadLine(int fd, std::string& buffer, std::string& line, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (TakeLine(buffer, line)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!ReadAvailable(fd, buffer, 50)) return false;
  }
}

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t colon = folders.find(':', start);
    if (colon == std::string::npos) colon = folders.size();
    const std::string folder = folders.substr(start, colon - start);
    if (!folder.empty() && access((folder + "/" + tool).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

bool OutputChild::Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int passFd) {
  Stop();
  int fds[2];
  if (args.empty() || pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy on descriptor 1 stays open across exec, while the original pipe ends close there.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, passFd, 3);
  std::vector<std::string> env;
  // Compares names together with their '=', so an extra "HOME=/tmp" replaces an inherited
  // "HOME=/root" but leaves "HOMEDIR=/x" alone. WAYLAND_DISPLAY is not inherited; it reaches the
  // child only through extraEnv.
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
  // While the parent held this write end, reading could not report the end of the output after the
  // child closed its own.
  close(fds[1]);
  out_ = fds[0];
  exitCode_ = -1;
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

bool OutputChild::ReadSome(int ms) {
  const size_t before = buffer_.size();
  const bool open = ReadAvailable(out_, buffer_, ms);
  // Adds only the bytes just read, since the buffer may still hold older ones that are already in
  // the transcript.
  transcript_.append(buffer_, before, std::string::npos);
  return open;
}

bool OutputChild::ReadLine(std::string& line, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (TakeLine(buffer_, line)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!ReadSome(50)) return false;
  }
}

bool OutputChild::WaitFor(const std::string& text, int ms, size_t times) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t seen = 0;
    // Advancing by one counts overlapping matches: "aa" is seen twice in "aaa".
    for (size_t at = transcript_.find(text); at != std::string::npos; at = transcript_.find(text, at + 1)) ++seen;
    if (seen >= times) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!ReadSome(50)) return false;
  }
}

std::string OutputChild::WaitForLine(const std::string& prefix, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    for (size_t start = 0; start < transcript_.size();) {
      const size_t end = transcript_.find('\n', start);
      // An unfinished line is left for a later round, so the result is never a cut-off line.
      if (end == std::string::npos) break;
      if (transcript_.compare(start, prefix.size(), prefix) == 0) return transcript_.substr(start, end - start);
      start = end + 1;
    }
    if (std::chrono::steady_clock::now() > deadline) return {};
    if (!ReadSome(50)) return {};
  }
}

bool OutputChild::Wait(int ms) {
  if (pid_ <= 0) return true;
  int status = 0;
  auto reaped = [&] {
    // Forgetting the id keeps later calls from waiting for or signalling a process that is gone. A
    // child ended by a signal reports -1.
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  };
  if (ms < 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    return reaped();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The child is checked at least once, even when ms is 0.
  do {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return reaped();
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

int RunTool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, std::string* output,
            int ms) {
  OutputChild tool;
  if (!tool.Start(args, extraEnv)) return -1;
  // Read to the end of the output first, so a tool with much to say never blocks on the pipe.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (tool.ReadSome(50) && std::chrono::steady_clock::now() < deadline) {}
  if (output) *output = tool.Transcript();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Clamped at 0 because Wait takes a negative time as no limit.
  if (!tool.Wait(std::max<int>(0, static_cast<int>(left.count())))) return -1;
  return tool.ExitCode();
}

bool VirtualDisplay::Start(const std::string& screen, int ms) {
  if (!OnPath("Xvfb")) return false;
  // The server writes the display number it chose to descriptor 1 (our pipe).
  if (!server_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, {})) return false;
  std::string number;
  if (!server_.ReadLine(number, ms) || number.empty()) {
    server_.Stop();
    return false;
  }
  // A reply of "5" gives "DISPLAY=:5".
  env_ = "DISPLAY=:" + number;
  return true;
}

void VirtualDisplay::Kill() {
  // SIGKILL cannot be caught, so the server gets no chance to clean up and the wait without a
  // limit below can end.
  if (server_.Pid() > 0) kill(server_.Pid(), SIGKILL);
  server_.Wait(-1);
}

}  // namespace testing_support
