#pragma once
// One running instance per product: an exclusive flock on a lock file named after
// the instance name, in $XDG_RUNTIME_DIR (else the temporary folder). The kernel
// drops the lock when the process dies, so a crash never leaves it stale.
// The first instance also listens on an abstract Unix socket named after its window
// class; a second instance connects to it to have the first window raised.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class InstanceLock {
 public:
  enum class Result { Owned, HeldByOther, Failed };

  // Tries to take the lock "<folder>/<name>.lock" without waiting.
  Result Acquire(const std::string& name);
  // Releases the lock (safe to call twice; async-signal-safe).
  void Release();
  bool Owned() const { return fd_.load() >= 0; }
  ~InstanceLock() { Release(); }

  static std::filesystem::path LockFolder();
  static std::filesystem::path LockPathFor(const std::string& name);

 private:
  std::atomic<int> fd_{-1};
};

// Listens for pokes of later instances on the abstract socket "\0<className>".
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

// Connects to the first instance's beacon and pokes it. True when a first instance
// was found there.
bool PokeFirstInstance(const std::string& className);

}  // namespace platform
