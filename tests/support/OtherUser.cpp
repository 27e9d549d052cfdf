/*
 * Forks a helper that gives up root for another account and talks to the parent over two pipes.
 * The child sends one byte for the setup result, blocks until the parent writes or goes away, then
 * sends one byte for the finish result and exits. Finish reads that byte and reaps the child.
 */
#include "support/OtherUser.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

namespace {
bool Nobody(uid_t& uid, gid_t& gid) {
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return uid != 0;
}

// Gives 0 at end of file, so a child that died without answering counts as a failure.
char ReadByte(int fd) {
  char c = 0;
  while (::read(fd, &c, 1) < 0 && errno == EINTR) {}
  return c;
}
}  // namespace

bool OtherUserProcess::Available() {
  uid_t uid;
  gid_t gid;
  return ::geteuid() == 0 && Nobody(uid, gid);
}

OtherUserProcess::OtherUserProcess(std::function<bool()> setup, std::function<bool()> finish) {
  gid_t gid = 0;
  if (!Nobody(uid_, gid)) return;
  int down[2], up[2];
  if (::pipe2(down, O_CLOEXEC) != 0) return;
  if (::pipe2(up, O_CLOEXEC) != 0) {
    ::close(down[0]);
    ::close(down[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    // The groups go first: once the user id is dropped, the process may no longer change them.
    const bool switched =
        ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid_, uid_, uid_) == 0;
    const bool ok = switched && setup && setup();
    (void)!::write(up[1], ok ? "1" : "0", 1);
    ReadByte(down[0]);  // the parent's word (or its end) to finish
    const bool finished = !finish || finish();
    (void)!::write(up[1], finished ? "1" : "0", 1);
    ::_exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  toChild_ = down[1];
  fromChild_ = up[0];
  if (pid_ > 0) setupOk_ = ReadByte(fromChild_) == '1';
}

bool OtherUserProcess::Finish() {
  if (pid_ <= 0) return false;
  (void)!::write(toChild_, "x", 1);
  const bool finished = ReadByte(fromChild_) == '1';
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  // A second call, such as the destructor's, then returns false at once instead of waiting for a
  // reaped child.
  pid_ = -1;
  return finished;
}

OtherUserProcess::~OtherUserProcess() {
  Finish();
  if (toChild_ >= 0) ::close(toChild_);
  if (fromChild_ >= 0) ::close(fromChild_);
}

}  // namespace testing_support
