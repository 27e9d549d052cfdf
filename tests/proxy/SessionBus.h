#pragma once
// A D-Bus session bus of the test's own, in a process group of its own: the services
// it starts on demand (GIO's PAC runner) live in that group, and Stop ends the whole
// group and reaps it, so that a service stuck in a script is never left running.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class SessionBus {
 public:
  SessionBus() = default;
  ~SessionBus() { Stop(); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Starts dbus-daemon with the caller's environment; false when it gave no address
  // within `ms` real milliseconds (or is missing).
  bool Start(int ms = 20000);
  // "DBUS_SESSION_BUS_ADDRESS=...", for the clients' environment.
  std::string Env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  // The names (comm) of the group's processes that still run, the bus itself included.
  std::vector<std::string> Running() const;
  // Kills every process of the group and reaps those that were ours (the test process
  // is made the reaper of the group's orphans while the bus lives). True when no
  // process of the group is left.
  bool Stop();

 private:
  pid_t group_ = -1;
  std::string address_;
  bool reaper_ = false;
};

}  // namespace testing_support
