#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {
namespace {

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int PidfdSendSignal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int StatusToExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// readlink of /proc/<pid>/exe without the kernel's " (deleted)" note: a program whose
// file was replaced still runs from that path.
std::string ReadExeLink(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buffer(4096, '\0');
  ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (buffer.size() > deleted.size() && buffer.ends_with(deleted)) buffer.resize(buffer.size() - deleted.size());
  return buffer;
}

// True for a zombie (or a process on its way out): the state letter after the name in
// /proc/PID/stat, whose name may itself hold parentheses.
bool EndedUnreaped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

std::mutex& LauncherMutex() {
  static std::mutex mutex;
  return mutex;
}
Launcher& LauncherSlot() {
  static Launcher launcher;
  return launcher;
}

// file:// URI with everything but unreserved characters and "/" percent-encoded, so the
// path survives D-Bus argument syntax (commas, quotes, brackets) as data.
std::string FileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = commandLine.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };

  // The program name: no escapes, a quote only delimits.
  std::string program;
  if (i < n && commandLine[i] == '"') {
    ++i;
    while (i < n && commandLine[i] != '"') program += commandLine[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(commandLine[i])) program += commandLine[i++];
  }
  args.push_back(program);

  while (i < n && blank(commandLine[i])) ++i;
  if (i >= n) return args;

  std::string current;
  bool inArg = false;
  bool quoted = false;
  while (i < n) {
    char c = commandLine[i];
    if (blank(c) && !quoted) {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
      while (i < n && blank(commandLine[i])) ++i;
      continue;
    }
    inArg = true;
    if (c == '\\') {
      size_t slashes = 0;
      while (i < n && commandLine[i] == '\\') ++slashes, ++i;
      if (i < n && commandLine[i] == '"') {
        current.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          current += '"';
          ++i;
        }
        // an even count leaves the quote for the next round, where it toggles quoting
      } else {
        current.append(slashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Count a run of quotes: every third one in a row is a literal quote; what is
      // left over toggles quoting (so "" inside quotes gives a quote and ends them).
      int count = quoted ? 1 : 0;
      while (i < n && commandLine[i] == '"') {
        ++i;
        if (++count == 3) {
          current += '"';
          count = 0;
        }
      }
      quoted = count == 1;
      continue;
    }
    current += c;
    ++i;
  }
  if (inArg) args.push_back(current);
  return args;
}

int WindowsErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;   // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
    case EMFILE: return 4;   // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM: return 5;      // ERROR_ACCESS_DENIED
    case ENOMEM: return 8;     // ERROR_NOT_ENOUGH_MEMORY
    case ESRCH: return 87;     // ERROR_INVALID_PARAMETER (no such process)
    case ENOEXEC: return 193;  // ERROR_BAD_EXE_FORMAT
    case E2BIG: return 206;    // ERROR_FILENAME_EXCED_RANGE
    case ENAMETOOLONG: return 206;
    case ETXTBSY: return 32;  // ERROR_SHARING_VIOLATION
    default: return err;
  }
}

// ---- ChildProcess -----------------------------------------------------------------

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {
  if (pid_ > 0) pidfd_ = PidfdOpen(pid_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), exitCode_(other.exitCode_) {
  other.pid_ = -1;
  other.pidfd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    exitCode_ = other.exitCode_;
    other.pid_ = -1;
    other.pidfd_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Release(); }

void ChildProcess::Release() {
  if (pid_ > 0 && !exitCode_) Detach();
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

bool ChildProcess::Wait(int64_t ms) {
  if (exitCode_) return true;
  if (pid_ <= 0) return false;
  auto reap = [this](int flags) {
    int status = 0;
    pid_t r;
    do { r = waitpid(pid_, &status, flags); } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      exitCode_ = StatusToExitCode(status);
      return true;
    }
    if (r < 0 && errno == ECHILD) {  // reaped elsewhere: it ended, the code is lost
      exitCode_ = -1;
      return true;
    }
    return false;
  };
  if (ms < 0) return reap(0);
  if (pidfd_ >= 0) {
    pollfd fd{pidfd_, POLLIN, 0};
    int r;
    do { r = poll(&fd, 1, static_cast<int>(std::min<int64_t>(ms, INT32_MAX))); } while (r < 0 && errno == EINTR);
    return r > 0 && reap(0);
  }
  // No pidfd (old kernel or filtered): check in short steps.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    if (reap(WNOHANG)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Detach() {
  if (pid_ > 0 && !exitCode_) {
    pid_t pid = pid_;
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
  }
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

// ---- Spawning -----------------------------------------------------------------------

SpawnResult Spawn(const SpawnRequest& request) {
  SpawnResult result;
  if (request.argv.empty() || request.argv[0].empty()) {
    result.error = 2;
    return result;
  }
  if (!request.workingDir.empty()) {
    struct stat st {};
    if (stat(request.workingDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      result.error = 267;  // ERROR_DIRECTORY
      return result;
    }
  }
  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!request.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.workingDir.c_str());

  // The child starts with default signal handling and an empty mask, whatever this
  // process has set up for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // This process's environment, with the request's variables over it.
  std::vector<std::string> envText;
  std::vector<char*> env;
  if (!request.extraEnv.empty()) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& extra : request.extraEnv) replaced = replaced || nameOf(extra) == nameOf(entry);
      if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), request.extraEnv.begin(), request.extraEnv.end());
    for (auto& entry : envText) env.push_back(entry.data());
    env.push_back(nullptr);
  }
  char** childEnv = request.extraEnv.empty() ? environ : env.data();

  pid_t pid = -1;
  const bool search = request.argv[0].find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), childEnv)
                  : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), childEnv);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = WindowsErrorFromErrno(rc);
    return result;
  }
  result.child = ChildProcess(pid);
  return result;
}

void SetLauncherForTesting(Launcher launcher) {
  std::lock_guard lock(LauncherMutex());
  LauncherSlot() = std::move(launcher);
}

SpawnResult Launch(const SpawnRequest& request) {
  Launcher launcher;
  {
    std::lock_guard lock(LauncherMutex());
    launcher = LauncherSlot();
  }
  return launcher ? launcher(request) : Spawn(request);
}

int ShowInFileManager(const std::string& shownPath) {
  std::error_code ec;
  // Absolute, so that a name starting with "-" can never read as an option.
  const std::string path = std::filesystem::absolute(shownPath, ec).string();
  if (ec) return 2;
  const bool isDir = std::filesystem::is_directory(path, ec);
  if (!isDir) {
    SpawnResult shown = Launch({{"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                 "--object-path", "/org/freedesktop/FileManager1", "--method",
                                 "org.freedesktop.FileManager1.ShowItems", "['" + FileUri(path) + "']", ""},
                                {}});
    if (shown.error == 0) {
      if (!shown.child.Valid()) return 0;
      // The call answers at once when a file manager owns the name.
      if (shown.child.Wait(5000) && shown.child.ExitCode() == 0) return 0;
    }
  }
  std::string folder = isDir ? path : std::filesystem::path(path).parent_path().string();
  SpawnResult opened = Launch({{"xdg-open", folder}, {}});
  return opened.error;  // the child is reaped in the background
}

// ---- Process list -------------------------------------------------------------------

std::optional<std::vector<ProcessEntry>> ListProcesses() {
  DIR* dir = opendir("/proc");
  if (!dir) return std::nullopt;
  std::vector<ProcessEntry> entries;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*e->d_name == '\0' || *end != '\0' || pid <= 0) continue;
    ProcessEntry entry;
    entry.pid = static_cast<pid_t>(pid);
    struct stat owner {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) != 0) continue;  // ended meanwhile
    entry.uid = owner.st_uid;
    // A process that has ended but is not yet reaped runs nothing; its name would come
    // from the short name (cut at 15 characters, "QuillmarchNotes" for every
    // "QuillmarchNotes_Setup") and stand for a program that is not there.
    if (EndedUnreaped(entry.pid)) continue;
    std::string exe = ReadExeLink(entry.pid);
    if (!exe.empty()) {
      entry.exeName = std::filesystem::path(exe).filename().string();
    } else {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::getline(comm, entry.exeName);
    }
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  if (entries.empty()) return std::nullopt;
  return entries;
}

std::optional<std::vector<ProcessEntry>> ListOwnProcesses() {
  auto all = ListProcesses();
  if (!all) return std::nullopt;
  const uid_t me = ::getuid();
  std::erase_if(*all, [me](const ProcessEntry& e) { return e.uid != me; });
  return all;
}

std::optional<OpenedProcess> OpenedProcess::Open(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  int fd = PidfdOpen(pid);
  if (fd < 0) {
    if (errno == ESRCH) return std::nullopt;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;  // no pidfd support: plain id
  }
  return OpenedProcess(pid, fd);
}

OpenedProcess::OpenedProcess(OpenedProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
  other.pidfd_ = -1;
}

OpenedProcess::~OpenedProcess() {
  if (pidfd_ >= 0) close(pidfd_);
}

std::string OpenedProcess::ExecutablePath() const {
  std::string path = ReadExeLink(pid_);
  if (pidfd_ >= 0) {
    // Still the process we opened? A pidfd turns readable once it has ended, after
    // which the id may belong to another program.
    pollfd fd{pidfd_, POLLIN, 0};
    if (poll(&fd, 1, 0) > 0) return {};
  }
  return path;
}

bool OpenedProcess::RunsFile(const std::string& path) const {
  struct stat target {
  }, running{};
  if (::stat(path.c_str(), &target) != 0) return false;
  if (::stat(("/proc/" + std::to_string(pid_) + "/exe").c_str(), &running) != 0) return false;
  if (pidfd_ >= 0) {
    pollfd fd{pidfd_, POLLIN, 0};
    if (poll(&fd, 1, 0) > 0) return false;  // ended meanwhile: the id is no longer ours to judge
  }
  return target.st_dev == running.st_dev && target.st_ino == running.st_ino;
}

int OpenedProcess::Kill() {
  int rc = pidfd_ >= 0 ? PidfdSendSignal(pidfd_, SIGKILL) : ::kill(pid_, SIGKILL);
  return rc == 0 ? 0 : WindowsErrorFromErrno(errno);
}

}  // namespace platform
