#include "platform/NetworkProbe.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <mutex>

namespace platform {
namespace {
std::mutex g_probeMutex;
std::function<bool()> g_probe;
}  // namespace

bool InterfacesAlive() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (ifaddrs* it = list; it != nullptr && !alive; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned flags = it->ifa_flags;
    alive = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return alive;
}

bool IsNetworkAlive() {
  std::function<bool()> probe;
  {
    std::lock_guard lock(g_probeMutex);
    probe = g_probe;
  }
  return probe ? probe() : InterfacesAlive();
}

void SetNetworkProbe(std::function<bool()> probe) {
  std::lock_guard lock(g_probeMutex);
  g_probe = std::move(probe);
}

}  // namespace platform
