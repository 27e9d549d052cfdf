#pragma once
// Whether the machine has a usable network (stands in for IsNetworkAlive). Tests
// install their own probe so that losing the network is a switch, not a cable.
#include <functional>

namespace platform {

// True when a non-loopback interface is up and running with an address, unless a
// test installed another probe.
bool IsNetworkAlive();
// The real answer from getifaddrs, whatever probe is installed.
bool InterfacesAlive();
// Installs a probe (an empty function restores the real one).
void SetNetworkProbe(std::function<bool()> probe);

}  // namespace platform
