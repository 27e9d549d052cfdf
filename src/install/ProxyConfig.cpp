#include "install/ProxyConfig.h"

#include <cstdlib>

#include "platform/Logging.h"

namespace install {

namespace {

std::string Env(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower); v != nullptr && *v != '\0') return v;
  if (upper != nullptr)
    if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  return {};
}

// "scheme://user:secret@host:port" loses its user part: the log keeps no passwords.
std::string WithoutCredentials(std::string url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = url.find('@', hostStart);
  if (at != std::string::npos && url.find('/', hostStart) > at) url.erase(hostStart, at + 1 - hostStart);
  return url;
}

}  // namespace

ProxySettings ReadProxySettings() {
  ProxySettings s;
  s.autoConfigUrl = Env("auto_proxy", nullptr);
  const std::string http = WithoutCredentials(Env("http_proxy", "HTTP_PROXY"));
  const std::string https = WithoutCredentials(Env("https_proxy", "HTTPS_PROXY"));
  if (!http.empty() && !https.empty() && http != https) s.proxy = "http=" + http + ";https=" + https;
  else s.proxy = http.empty() ? https : http;
  s.bypass = Env("no_proxy", "NO_PROXY");
  return s;
}

void GetIEProxyConfig() {
  const ProxySettings s = ReadProxySettings();
  LOG(INFO) << " Get proxy: " << 1 << ", " << 0;
  if (!s.autoConfigUrl.empty()) LOG(INFO) << " Proxy info1: " << s.autoConfigUrl;
  if (!s.proxy.empty()) LOG(INFO) << " Proxy info2: " << s.proxy;
  if (!s.bypass.empty()) LOG(INFO) << " Proxy info3: " << s.bypass;
}

}  // namespace install
