#include "crash/CrashHandler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "crash/Minidump.h"
#include "crash/SafeText.h"
#include "platform/Paths.h"

extern char** environ;

namespace crash {
namespace {

constexpr size_t PATH_CAPACITY = 4096;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The handler must end the process well within five seconds even if the disk hangs.
constexpr unsigned WATCHDOG_SECONDS = 4;
constexpr int RESTART_CONFIG_FIRST = 1, RESTART_CONFIG_LAST = 2;

using Path = SafeText<PATH_CAPACITY>;

// The log path lives in two slots: a writer fills the idle one and then flips the
// index, so the handler always reads a complete text without taking a lock.
Path g_logPath[2];
std::atomic<int> g_logSlot{0};
std::mutex g_noteMutex;

Path g_executable;
Path g_tempFolder;
SafeText<64> g_fileVersion;
std::atomic<int> g_downloaderConfig{0};
std::atomic<int64_t> g_utcOffsetSeconds{0};
std::atomic<bool (*)()> g_releaseLock{nullptr};
std::atomic<int (*)()> g_downloaderId{nullptr};
std::atomic<void (*)()> g_inHandlerHook{nullptr};
std::atomic<pid_t> g_crashingThread{0};

alignas(16) char g_altStack[128 * 1024];

// Dump path and restart argument vector, built in the handler from the slots above.
Path g_dumpPath;
Path g_logNameArg;
char g_dmpFlag[] = "-dmp";

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void RefreshUtcOffset() {
  time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local)) g_utcOffsetSeconds.store(local.tm_gmtoff);
}

SafeCalendar LocalNowSafe() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return CalendarFromEpoch(now.tv_sec + g_utcOffsetSeconds.load(), static_cast<int>(now.tv_nsec / 1000000));
}

const Path& CurrentLogPath() { return g_logPath[g_logSlot.load()]; }

// "<log>.dmp", or "<temp><id>_<version>_<yyyyMMddhhmmssmmm>.dmp" before a log exists.
void BuildDumpPath(Path& out) {
  out.Clear();
  const Path& log = CurrentLogPath();
  if (!log.empty()) {
    out.Append(log.c_str()).Append(".dmp");
    return;
  }
  if (g_tempFolder.empty()) return;  // no private temporary folder: no dump rather than one in the current folder
  int (*idOf)() = g_downloaderId.load();
  SafeCalendar t = LocalNowSafe();
  out.Append(g_tempFolder.c_str()).AppendInt(idOf ? idOf() : 0).Append('_').Append(g_fileVersion.c_str()).Append('_');
  out.AppendInt(t.year, 4).AppendInt(t.month, 2).AppendInt(t.day, 2).AppendInt(t.hour, 2).AppendInt(t.minute, 2);
  out.AppendInt(t.second, 2).AppendInt(t.millisecond, 3).Append(".dmp");
}

// One line in the log's own format, to standard output and to the log file.
void LogLine(int logFd, const char* message, const SafeText<256>* values = nullptr) {
  SafeCalendar t = LocalNowSafe();
  SafeText<512> line;
  line.AppendInt(t.year, 4).Append('-').AppendInt(t.month, 2).Append('-').AppendInt(t.day, 2).Append(' ');
  line.AppendInt(t.hour, 2).Append(':').AppendInt(t.minute, 2).Append(':').AppendInt(t.second, 2).Append(',');
  line.AppendInt(t.millisecond, 3).Append("--[Thread](").AppendInt(CurrentThreadId()).Append(") ");
  line.Append(message);
  if (values) line.Append(values->c_str());
  line.Append('\n');
  WriteAll(STDOUT_FILENO, line.c_str(), line.size());
  if (logFd >= 0) WriteAll(logFd, line.c_str(), line.size());
}

SafeText<256> Pair(int64_t result, int64_t error) {
  SafeText<256> v;
  v.AppendInt(result).Append(", ").AppendInt(error);
  return v;
}

// The restarted copy packs and uploads the bundle; it gets the log file's name.
void RestartForBundle(int logFd) {
  const Path& log = CurrentLogPath();
  const char* name = log.c_str();
  for (const char* p = name; *p; ++p)
    if (*p == '/') name = p + 1;
  g_logNameArg.Clear();
  g_logNameArg.Append(name);
  char* argv[] = {const_cast<char*>(g_executable.c_str()), g_dmpFlag, const_cast<char*>(g_logNameArg.c_str()), nullptr};

  // A bare clone runs no fork handlers (the heap's would wait for a lock this thread may
  // hold); glibc's _Fork does the same but needs glibc 2.34, and the program runs on 2.31.
  pid_t pid = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the handler's mask would survive execve
    ::execve(argv[0], argv, environ);
    ::_exit(127);
  }
  SafeText<256> v;
  v.AppendInt(pid).Append(", ").AppendInt(pid < 0 ? errno : 0);
  LogLine(logFd, " Restart for the diagnostic bundle: ", &v);
}

// Ends the process with the signal's own status, without a core file of the system.
[[noreturn]] void Die(int signo) {
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::syscall(SYS_tgkill, ::getpid(), CurrentThreadId(), signo);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signo);
}

void HandleCrash(int signo, const siginfo_t* info, const ucontext_t* context) {
  const int config = g_downloaderConfig.load();
  const Path& log = CurrentLogPath();
  int logFd = log.empty() ? -1 : ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  LogLine(logFd, " Exception handler entered.");
  if (void (*hook)() = g_inHandlerHook.load()) hook();

  if (bool (*release)() = g_releaseLock.load(); release && release()) {
    // Closing the lock file releases and closes in one step; both report success.
    SafeText<256> v;
    v.Append("1, 0, 1, 0");
    LogLine(logFd, " Release mutex: ", &v);
  }

  BuildDumpPath(g_dumpPath);
  int fd = ::open(g_dumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  SafeText<256> created = Pair(fd >= 0 ? 1 : 0, fd >= 0 ? 0 : errno);
  LogLine(logFd, " Create dmp file: ", &created);

  bool written = false;
  if (fd >= 0) {
    CrashContext crash;
    crash.signo = signo;
    crash.code = info ? info->si_code : 0;
    crash.faultAddress = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    crash.context = context;
    crash.threadId = CurrentThreadId();
    errno = 0;
    written = WriteMinidump(fd, crash);
    SafeText<256> v = Pair(written ? 1 : 0, written ? 0 : errno);
    LogLine(logFd, " Write dmp file: ", &v);
    ::close(fd);
  }

  if (written && config >= RESTART_CONFIG_FIRST && config <= RESTART_CONFIG_LAST) RestartForBundle(logFd);
  if (logFd >= 0) ::close(logFd);
}

void OnFatalSignal(int signo, siginfo_t* info, void* context) {
  const pid_t self = CurrentThreadId();
  pid_t expected = 0;
  if (!g_crashingThread.compare_exchange_strong(expected, self)) {
    // A crash inside the handler ends the process at once. A crash of another thread
    // waits: the first one is writing the dump and ends the process when done.
    if (expected != self)
      for (int i = 0; i < 100; ++i) {
        timespec pause{0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
      }
    Die(signo);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGALRM, &dfl, nullptr);
  ::alarm(WATCHDOG_SECONDS);
  HandleCrash(signo, info, static_cast<const ucontext_t*>(context));
  Die(signo);
}

// An exception that nobody catches takes the same path as a fatal signal.
[[noreturn]] void OnTerminate() { std::abort(); }

void CopyInto(Path& out, const std::string& text) {
  out.Clear();
  if (text.size() < PATH_CAPACITY) out.Append(text.c_str());  // never a cut path
}

}  // namespace

void InstallCrashHandler(const CrashHandlerOptions& options) {
  {
    std::lock_guard<std::mutex> lock(g_noteMutex);
    CopyInto(g_executable, options.executablePath.empty() ? platform::ModulePath().string() : options.executablePath);
    CopyInto(g_tempFolder, options.tempFolder.empty() ? platform::TempPath() : options.tempFolder);
    g_fileVersion.Clear();
    g_fileVersion.Append(options.fileVersion.c_str());
    RefreshUtcOffset();
  }
  g_releaseLock.store(options.releaseInstanceLock);
  g_downloaderId.store(options.downloaderId);
  PrepareMinidumpFacts();

  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : FATAL_SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : FATAL_SIGNALS) ::sigaction(s, &action, nullptr);
  std::set_terminate(OnTerminate);
}

void NoteLogFilePath(const std::string& logFilePath) {
  std::lock_guard<std::mutex> lock(g_noteMutex);
  int idle = 1 - g_logSlot.load();
  CopyInto(g_logPath[idle], logFilePath);
  g_logSlot.store(idle);
  RefreshUtcOffset();
}

void NoteDownloaderConfig(int downloaderConfig) { g_downloaderConfig.store(downloaderConfig); }

void RaiseCrashTest() { std::terminate(); }

std::string CurrentDumpPathForTesting() {
  Path path;
  BuildDumpPath(path);
  return path.c_str();
}

void SetInHandlerHookForTesting(void (*hook)()) { g_inHandlerHook.store(hook); }

}  // namespace crash
