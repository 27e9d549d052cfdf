#include "SessionBus.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/OutputChild.h"

extern char** environ;

namespace testing_support {

namespace {

// The process group of pid, or -1 (from /proc: the field after the name in parentheses).
pid_t GroupOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0, group = -1;
  rest >> state >> parent >> group;
  return state == "Z" ? -1 : group;
}

}  // namespace

bool SessionBus::Start(int ms) {
  if (!OnPath("dbus-daemon")) return false;
  // The group's orphans (a service whose bus died) come to this process to be reaped.
  reaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string a0 = "dbus-daemon", a1 = "--session", a2 = "--nofork", a3 = "--print-address=1";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "dbus-daemon", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  group_ = pid;
  std::string buffer, line;
  const bool got = ReadLine(fds[0], buffer, line, ms);
  ::close(fds[0]);
  address_ = line;
  return got && !address_.empty();
}

std::vector<std::string> SessionBus::Running() const {
  std::vector<std::string> names;
  if (group_ <= 0) return names;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return names;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (GroupOf(pid) != group_) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(proc);
  return names;
}

bool SessionBus::Stop() {
  if (group_ <= 0) return true;
  ::kill(-group_, SIGKILL);
  // Reaps the bus and every orphan of the group that came to this process; a process
  // of the group that is neither is left to its own parent, and waited for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool empty = false;
  while (!empty && std::chrono::steady_clock::now() < deadline) {
    while (::waitpid(-group_, nullptr, WNOHANG) > 0) {}
    empty = ::kill(-group_, 0) != 0 && errno == ESRCH;
    if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (reaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  group_ = -1;
  return empty;
}

}  // namespace testing_support
