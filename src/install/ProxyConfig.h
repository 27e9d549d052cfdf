#pragma once
// The proxy settings of the user's environment, read for the log only.
#include <string>

namespace install {

struct ProxySettings {
  std::string autoConfigUrl;  // auto_proxy
  std::string proxy;          // http_proxy / https_proxy, without user and password
  std::string bypass;         // no_proxy
};

// From the environment (lower-case names win over upper-case ones, as libcurl reads them).
ProxySettings ReadProxySettings();

// Logs " Get proxy: 1, 0" and one " Proxy info<n>: " line per setting that is present.
void GetIEProxyConfig();

}  // namespace install
