#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Logging.h"
#include "platform/Paths.h"

namespace platform {

std::filesystem::path InstanceLock::LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return runtime;
  return TempPath();
}

std::filesystem::path InstanceLock::LockPathFor(const std::string& name) { return LockFolder() / (name + ".lock"); }

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  Release();
  std::filesystem::path path = LockPathFor(name);
  // O_NOFOLLOW: a link planted under the name must not redirect the open.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    LOG(INFO) << " instance lock cannot be created: " << path.string() << ", " << std::strerror(errno);
    return Result::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Result::HeldByOther;
    LOG(INFO) << " instance lock cannot be taken: " << path.string() << ", " << std::strerror(err);
    return Result::Failed;
  }
  fd_.store(fd);
  return Result::Owned;
}

void InstanceLock::Release() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);  // closing drops the flock
}

namespace {
// Abstract socket address: a leading NUL, then the name (no file is created).
socklen_t AbstractAddress(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}
}  // namespace

bool InstanceBeacon::Start(const std::string& className, std::function<void()> onPoke) {
  Stop();
  sockaddr_un addr;
  socklen_t len = AbstractAddress(className, addr);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (fd_ < 0 || wakeFd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0) {
    LOG(INFO) << " instance beacon not started for " << className << ": " << std::strerror(errno);
    Stop();
    return false;
  }
  thread_ = std::thread([this, onPoke = std::move(onPoke)] {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ::close(client);  // the connection itself is the message
      if (onPoke) onPoke();
    }
  });
  return true;
}

void InstanceBeacon::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

bool PokeFirstInstance(const std::string& className) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = AbstractAddress(className, addr);
  bool found = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return found;
}

}  // namespace platform
