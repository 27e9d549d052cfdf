#pragma once
// Starting and finding processes without a shell. A command-line text is split into
// arguments the way Windows programs split theirs, so every character of a path or an
// argument reaches the child as data.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Splits a command line by the CommandLineToArgvW rules: the program name ends at the
// closing quote (or the first blank) with no escapes; in the other arguments 2n
// backslashes before a quote give n backslashes and a quote that toggles quoting, 2n+1
// give n backslashes and a literal quote, other backslashes are literal, and inside
// quotes a run of three quotes gives one literal quote. Only space and tab separate.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The Windows error code that stands for an errno value (ENOENT -> 2, EACCES -> 5, ...);
// values without a counterpart pass through.
int WindowsErrorFromErrno(int err);

struct SpawnRequest {
  SpawnRequest() = default;
  SpawnRequest(std::vector<std::string> args, std::string folder = {}, std::vector<std::string> env = {})
      : argv(std::move(args)), workingDir(std::move(folder)), extraEnv(std::move(env)) {}
  std::vector<std::string> argv;      // argv[0] is the program; without a "/" it is looked up in PATH
  std::string workingDir;             // empty: the caller's
  std::vector<std::string> extraEnv;  // "NAME=value" set in the child's environment (over this one's)
};

// A started child. Wait reaps it; a child that is neither waited for nor detached is
// reaped in the background when the object goes away, so no zombie stays behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return pid_; }
  bool Valid() const { return pid_ > 0; }
  // Waits up to ms (negative: no limit). True when the child ended; its exit code (or
  // 128 + signal) is then in ExitCode().
  bool Wait(int64_t ms);
  std::optional<int> ExitCode() const { return exitCode_; }
  // Hands the child to a background reaper and forgets it.
  void Detach();

 private:
  void Release();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exitCode_;
};

// Starts the program. Returns the child, or the Windows-style error code of the failure.
struct SpawnResult {
  ChildProcess child;
  int error = 0;  // 0 on success
};
SpawnResult Spawn(const SpawnRequest& request);

// Tests replace the launcher to see what would be started (nullptr: the real one).
using Launcher = std::function<SpawnResult(const SpawnRequest&)>;
void SetLauncherForTesting(Launcher launcher);
SpawnResult Launch(const SpawnRequest& request);

// Shows a folder (opened) or a file (selected in its folder) in the desktop's file
// manager: FileManager1 over D-Bus, xdg-open on the folder when that fails. Returns 0,
// or a Windows-style error code.
int ShowInFileManager(const std::string& path);

// One entry of the process list.
struct ProcessEntry {
  pid_t pid = 0;
  std::string exeName;                 // file name of the executable (comm when the executable is hidden)
  uid_t uid = static_cast<uid_t>(-1);  // the owner of its /proc entry
};
// Every process visible in /proc; nullopt when /proc cannot be read.
std::optional<std::vector<ProcessEntry>> ListProcesses();
// The processes of this user only: on a shared machine another user's programs are
// not this user's to wait for or end (the session's own list, as on Windows).
std::optional<std::vector<ProcessEntry>> ListOwnProcesses();

// An opened process: holds a pidfd so that a later kill reaches this process and not a
// newcomer that reused its id.
class OpenedProcess {
 public:
  static std::optional<OpenedProcess> Open(pid_t pid);
  OpenedProcess(OpenedProcess&& other) noexcept;
  OpenedProcess& operator=(OpenedProcess&&) = delete;
  ~OpenedProcess();
  // Full path of the executable ("" when it cannot be read).
  std::string ExecutablePath() const;
  // True when the process runs the file at `path` itself: the same device and inode
  // (through /proc/<pid>/exe), so any spelling of the path, or a hard link, matches and
  // another file of a similar name never does.
  bool RunsFile(const std::string& path) const;
  // SIGKILL; 0 on success, else the Windows-style error code.
  int Kill();

 private:
  OpenedProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  pid_t pid_;
  int pidfd_;
};

}  // namespace platform
