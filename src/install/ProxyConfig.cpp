#include "install/ProxyConfig.h"

#include "platform/Logging.h"

namespace install {

ProxySettings ReadProxySettings() {
  const platform::DesktopProxySettings d = platform::ReadDesktopProxySettings();
  // Filled by position, so the order must follow the fields of ProxySettings.
  return ProxySettings{d.autoConfigUrl, d.proxy, d.bypass};
}

void GetIEProxyConfig() {
  const ProxySettings s = ReadProxySettings();
  LOG(INFO) << " Get proxy: " << 1 << ", " << 0;
  // A PAC address can carry a user and password before its host; they are cut out before the
  // address is logged.
  if (!s.autoConfigUrl.empty()) LOG(INFO) << " Proxy info1: " << platform::WithoutCredentials(s.autoConfigUrl);
  if (!s.proxy.empty()) LOG(INFO) << " Proxy info2: " << s.proxy;
  if (!s.bypass.empty()) LOG(INFO) << " Proxy info3: " << s.bypass;
}

FailureCause ProxyFailureCause(const platform::ProxyRouter& proxies) {
  switch (proxies.Trouble()) {
    case platform::ProxyTrouble::Unreachable: return FailureCause::ProxyUnreachable;
    case platform::ProxyTrouble::LoginRefused: return FailureCause::ProxyLoginRefused;
    case platform::ProxyTrouble::None: break;
  }
  return FailureCause::None;
}

void ResetProxyTrouble(platform::ProxyRouter& proxies) { proxies.ResetTrouble(); }

}  // namespace install
