#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"

namespace platform {

std::filesystem::path InstanceLock::LockFolder() {
  // The runtime folder is the user's own (0700) by definition; one that is not is
  // passed over for the private temporary folder.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string why;
    if (EnsurePrivateDir(runtime, &why)) return runtime;
    LOG(INFO) << " runtime folder not used for the instance lock: " << runtime << " " << why;
  }
  return TempPath();  // empty when refused
}

std::filesystem::path InstanceLock::LockPathFor(const std::string& name) {
  std::filesystem::path folder = LockFolder();
  return folder.empty() ? folder : folder / (name + ".lock");
}

namespace {
// Opens the lock file; one that belongs to another user or is not a plain file (only
// possible where root or a race put it) is not ours to honour: it is replaced.
int OpenLockFile(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return fd;
    ::close(fd);
    LOG(INFO) << " instance lock file of user " << st.st_uid << " ignored: " << path.string();
    if (::unlink(path.c_str()) != 0) break;
  }
  errno = EPERM;
  return -1;
}
}  // namespace

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  Release();
  std::filesystem::path path = LockPathFor(name);
  if (path.empty()) {
    LOG(INFO) << " instance lock has no private folder";
    return Result::Failed;
  }
  // O_NOFOLLOW: a link planted under the name must not redirect the open.
  int fd = OpenLockFile(path);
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

void InstanceLock::TakeFrom(InstanceLock& other) {
  Release();
  fd_.store(other.fd_.exchange(-1));
}

bool InstanceLock::Release() {
  int fd = fd_.exchange(-1);
  if (fd < 0) return false;
  ::close(fd);  // closing drops the flock
  return true;
}

namespace {
// Abstract socket address: a leading NUL, then the name (no file is created).
// Abstract names are machine-wide and carry no rights: the user id in the name keeps
// users apart, and the peer's credentials are checked on both ends.
socklen_t AbstractAddress(const std::string& className, sockaddr_un& addr) {
  const std::string name = InstanceBeaconName(className);
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

std::string InstanceBeaconName(const std::string& className) {
  return className.substr(0, 64) + ".uid" + std::to_string(::geteuid());
}

namespace {
bool PeerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == ::geteuid()) return true;
  LOG(INFO) << " instance beacon peer of user " << cred.uid << " (pid " << cred.pid << ") refused";
  return false;
}

// The one byte that asks the first instance for its window.
const char POKE = 'R';
const int POKE_WAIT_MS = 500;

// Waits briefly for the poke byte of an accepted peer.
bool ReadPoke(int client) {
  pollfd p{client, POLLIN, 0};
  if (::poll(&p, 1, POKE_WAIT_MS) <= 0) return false;
  char c = 0;
  return ::recv(client, &c, 1, 0) == 1 && c == POKE;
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
      const bool poked = PeerIsThisUser(client) && ReadPoke(client);
      ::close(client);
      if (!poked || !onPoke) continue;
      try {
        onPoke();
      } catch (const std::bad_alloc&) { LOG(INFO) << " instance beacon: out of memory while raising the window"; }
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
  // Only a listener of this same user hears the poke.
  bool poked = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && PeerIsThisUser(fd) &&
               ::send(fd, &POKE, 1, MSG_NOSIGNAL) == 1;
  ::close(fd);
  return poked;
}

}  // namespace platform
