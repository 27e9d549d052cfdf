#pragma once
// The proxy step of the pipeline: the desktop's proxy settings written to the log, and
// what the proxies did to the requests, as a cause the failure view can tell.
#include <string>

#include "install/FailureCause.h"
#include "platform/ProxyRoutes.h"

namespace install {

struct ProxySettings {
  std::string autoConfigUrl;  // PAC address (desktop, kioslaverc or auto_proxy)
  std::string proxy;          // the manual proxies, without user and password
  std::string bypass;         // hosts that go direct
};

// The desktop's settings (GNOME, KDE), else the environment (lower-case names win
// over upper-case ones, as libcurl reads them).
ProxySettings ReadProxySettings();

// Logs " Get proxy: 1, 0" and one " Proxy info<n>: " line per setting that is present.
void GetIEProxyConfig();

// ProxyUnreachable when every proxy refused or dropped the connection, ProxyLoginRefused
// when a proxy refused every login; None otherwise. Covers the requests since the last
// ResetProxyTrouble.
FailureCause ProxyFailureCause(const platform::ProxyRouter& proxies);
// A new install attempt: the trouble of the last one is forgotten, and a proxy whose
// login was refused may ask the user again.
void ResetProxyTrouble(platform::ProxyRouter& proxies);

}  // namespace install
