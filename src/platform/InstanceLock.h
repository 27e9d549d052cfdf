#pragma once
// One running instance per product and user: an exclusive flock on a lock file named
// after the instance name, in $XDG_RUNTIME_DIR (else the user's private temporary
// folder; both 0700). The lock alone decides whether another instance runs. The
// kernel drops it when the process dies, so a crash never leaves it stale.
// The first instance also listens on an abstract Unix socket named after its window
// class and the user id; a second instance of the same user connects to it to have
// the first window raised. Both ends check the peer's user (SO_PEERCRED), so a socket
// of another user neither stops us nor hears from us.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class InstanceLock {
 public:
  enum class Result { Owned, HeldByOther, Failed };

  // Tries to take the lock "<folder>/<name>.lock" without waiting. A lock file of
  // another user is ignored (replaced); no private folder: Failed.
  Result Acquire(const std::string& name);
  // Takes over the lock that `other` holds (releasing this one's first).
  void TakeFrom(InstanceLock& other);
  // Releases the lock (safe to call twice; async-signal-safe). True when it was held.
  bool Release();
  bool Owned() const { return fd_.load() >= 0; }
  ~InstanceLock() { Release(); }

  static std::filesystem::path LockFolder();
  static std::filesystem::path LockPathFor(const std::string& name);

 private:
  std::atomic<int> fd_{-1};
};

// Listens for pokes of later instances of this user on the abstract socket
// "\0<className>.uid<uid>".
class InstanceBeacon {
 public:
  // Starts listening; onPoke runs on the beacon's own thread. False when the name is
  // taken or sockets are unavailable (the caller logs it and goes on).
  bool Start(const std::string& className, std::function<void()> onPoke);
  void Stop();
  ~InstanceBeacon() { Stop(); }

 private:
  int fd_ = -1;
  int wakeFd_ = -1;  // an eventfd that ends the wait in Stop()
  std::thread thread_;
};

// The beacon's abstract socket name for a window class (without the leading NUL).
std::string InstanceBeaconName(const std::string& className);

// Connects to the first instance's beacon and pokes it. True when a listener of this
// user took the poke.
bool PokeFirstInstance(const std::string& className);

}  // namespace platform
