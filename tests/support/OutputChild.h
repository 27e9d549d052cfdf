#pragma once
// A child process of a test or a benchmark with its standard output on a pipe, started
// with the caller's environment plus a few variables (an X server, a window under it,
// a tool that drives it). No gtest here: the benchmarks link it too.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// Reads one line from `fd` into `line` (without the newline), keeping what follows in
// `buffer`; waits at most `ms` real milliseconds (external processes only).
bool ReadLine(int fd, std::string& buffer, std::string& line, int ms);

class OutputChild {
 public:
  OutputChild() = default;
  ~OutputChild() { Stop(); }
  OutputChild(const OutputChild&) = delete;
  OutputChild& operator=(const OutputChild&) = delete;

  // Starts args[0] (looked up in PATH) with the caller's environment plus `extraEnv`
  // ("NAME=value"). A name set in `extraEnv` replaces the inherited one, and an
  // inherited WAYLAND_DISPLAY is dropped, so the child uses the display it is given.
  // `passFd` >= 0 becomes the child's descriptor 3.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int passFd = -1);
  pid_t Pid() const { return pid_; }
  int Out() const { return out_; }
  // The next line of the child's output; false at its end or after `ms` milliseconds.
  bool ReadLine(std::string& line, int ms) { return testing_support::ReadLine(out_, buffer_, line, ms); }
  // Waits for the child to end: true when it did within `ms` (negative: no limit).
  bool Wait(int ms);
  // Ends the child (SIGTERM) if it still runs, reaps it and closes the pipe.
  void Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace testing_support
