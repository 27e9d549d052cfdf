#pragma once
// The desktop's proxy, as the user set it: GIO's proxy resolver (the GNOME settings,
// PAC files and WPAD through the desktop's networking module, the environment
// elsewhere), KDE's kioslaverc when GIO has nothing to say, then the proxy
// environment variables.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* DIRECT_ROUTE = "direct://";

// One way to reach a server: "direct://" or a proxy URL (scheme, host and port; the
// user and password, if the address carried them, are kept apart).
struct ProxyRoute {
  std::string proxy;
  std::string user;
  std::string password;
  bool hasLogin = false;
  // Hosts that bypass this proxy, in libcurl's no-proxy form (comma-separated).
  std::string noProxy;

  bool Direct() const { return proxy == DIRECT_ROUTE; }
};

// Where the answer came from, for the log.
enum class ProxySource { Gio, Kde, Environment, None };

struct DesktopProxyAnswer {
  std::vector<ProxyRoute> routes;  // never empty: at least direct://
  ProxySource source = ProxySource::None;
};

// What the desktop's settings say in general, for the log lines of the proxy step.
struct DesktopProxySettings {
  std::string autoConfigUrl;  // PAC address (GNOME auto mode, KDE script, auto_proxy)
  std::string proxy;          // the manual proxies, without user and password
  std::string bypass;         // hosts that go direct
};

// The routes for one URL, in the order they are to be tried. Blocks while GIO
// evaluates a PAC file, at most DESKTOP_LOOKUP_DEADLINE_MS (by Clock()): never call it
// on the window's thread. A lookup that misses the deadline is cancelled and logged,
// and the desktop is not asked again in this run: kioslaverc, the environment or the
// direct route answer then.
inline constexpr int64_t DESKTOP_LOOKUP_DEADLINE_MS = 5000;
DesktopProxyAnswer DesktopProxiesFor(const std::string& url);

// What the desktop's resolver said: its proxy URLs in order, or that it failed.
struct DesktopLookupResult {
  std::vector<std::string> answers;
  bool failed = false;
  std::string error;
};
using DesktopLookup = std::function<DesktopLookupResult(const std::string& url)>;
// Stands in for GIO's resolver (an empty function: GIO's again) and forgets a lookup
// that timed out.
void SetDesktopLookupForTesting(DesktopLookup lookup);
DesktopProxySettings ReadDesktopProxySettings();

// Pieces, public for tests.
// Splits "scheme://user:password@host:port/" into a route (user and password
// percent-decoded); a proxy without a scheme is an HTTP proxy.
ProxyRoute RouteFromAddress(const std::string& address);
// "scheme://user:secret@host:port/path" without its user part: nothing logged shows a
// password. An address that does not parse as a URL gives only its scheme, host and port.
std::string WithoutCredentials(std::string url);
// A proxy's "scheme://host:port" (as written; no scheme when it has none): the login,
// taken to the last '@', and anything after the port are left out.
std::string ProxyServerText(const std::string& address);

struct KdeProxySettings {
  int type = 0;  // 0 none, 1 manual, 2 script, 3 WPAD, 4 environment
  std::string httpProxy, httpsProxy, socksProxy, script, noProxyFor;
};
inline constexpr size_t MAX_KIOSLAVERC_BYTES = 256 * 1024;
// The [Proxy Settings] group of a kioslaverc file; nullopt when there is none, or when
// the file is not a regular file of at most MAX_KIOSLAVERC_BYTES (logged).
std::optional<KdeProxySettings> ReadKioslaverc(const std::filesystem::path& file);
// The user's kioslaverc ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path KioslavercPath();
// KDE writes "http://host port" (a space before the port); libcurl wants "http://host:port".
std::string KdeProxyAddress(const std::string& line);
// The routes KDE's settings give for a URL; empty when they give none (no proxy,
// or a script or WPAD, which only the desktop's networking module can evaluate).
std::vector<ProxyRoute> KdeRoutes(const KdeProxySettings& kde, const std::string& url);
// The routes of the environment variables, as libcurl reads them.
std::vector<ProxyRoute> EnvironmentRoutes(const std::string& url);

}  // namespace platform
