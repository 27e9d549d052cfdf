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

// True when `tool` is an executable file in one of the PATH folders.
bool OnPath(const std::string& tool);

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
  bool ReadLine(std::string& line, int ms);
  // Everything the child has written so far, lines handed out by ReadLine included.
  const std::string& Transcript() const { return transcript_; }
  // Reads until `text` stands `times` times in the transcript; false at the end of the
  // output or after `ms` milliseconds.
  bool WaitFor(const std::string& text, int ms, size_t times = 1);
  // The first whole line of the transcript that starts with `prefix` ("" when none came
  // within `ms` milliseconds).
  std::string WaitForLine(const std::string& prefix, int ms);
  // Waits for the child to end: true when it did within `ms` (negative: no limit).
  bool Wait(int ms);
  // After Wait returned true: the exit code, or -1 when a signal ended the child.
  int ExitCode() const { return exitCode_; }
  // Ends the child (SIGTERM) if it still runs, reaps it and closes the pipe.
  void Stop();
  // Reads what comes within `ms` into the transcript; false at the end of the output.
  bool ReadSome(int ms);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int exitCode_ = -1;
  std::string buffer_;
  std::string transcript_;
};

// Runs a tool to its end (at most `ms` real milliseconds) with `extraEnv` as Start takes
// it; its exit code (-1 when it did not end in time or a signal ended it). Its output
// goes to `output` when given.
int RunTool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            std::string* output = nullptr, int ms = 10000);

// An X server of the caller's own (Xvfb on a display number the server picks, no TCP),
// ended when the object goes.
class VirtualDisplay {
 public:
  // False when Xvfb is missing or reported no display within `ms`.
  bool Start(const std::string& screen = "1024x768x24", int ms = 20000);
  // "DISPLAY=:N", for the children's environment.
  const std::string& Env() const { return env_; }
  pid_t Pid() const { return server_.Pid(); }
  // Kills the server at once (a display that dies under its clients).
  void Kill();
  void Stop() { server_.Stop(); }

 private:
  OutputChild server_;
  std::string env_;
};

}  // namespace testing_support
