#pragma once
// Every request of the program goes through here: the desktop's proxies for its host
// (asked once per host per run), tried in order; a proxy that cannot be reached is
// skipped for the rest of the run; a proxy that asks for a login gets the one from
// its address, else the user's (asked once for all requests, at most three times);
// the route that worked is remembered for the next start.
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/DesktopProxy.h"

namespace platform {

// Where the route that worked is kept, per user (HKCU).
inline constexpr const char* PROXY_KEY = "SOFTWARE\\Quillmarch\\Downloader2.5.0";
inline constexpr const char* PROXY_VALUE = "LastProxy";

struct ProxyLogin {
  std::string user;
  std::string password;
};

// Asks the user for a proxy login; retry is true when the previous one was refused.
// nullopt: the user gave none (or no one can be asked). Called on a request's thread,
// never on the window's; one call at a time.
using ProxyLoginPrompt = std::function<std::optional<ProxyLogin>(const std::string& proxy, bool retry)>;

// At most this many routes are tried for one host, each proxy with its own connect limit.
inline constexpr size_t MAX_ROUTES_PER_HOST = 5;
inline constexpr long PROXY_CONNECT_TIMEOUT_MS = 3000;
// The direct route after a proxy was tried: the longest connect the program's requests allow.
inline constexpr long DIRECT_AFTER_PROXY_CONNECT_MS = 8000;

// What stopped the requests, when a proxy did.
enum class ProxyTrouble { None, Unreachable, LoginRefused };

class ProxyRouter {
 public:
  using Resolver = std::function<DesktopProxyAnswer(const std::string& url)>;
  // Where the remembered route is read from and written to.
  struct Memory {
    std::function<std::string()> load;
    std::function<void(const std::string&)> save;
  };
  static constexpr int MAX_LOGIN_PROMPTS = 3;

  ProxyRouter(Resolver resolver, Memory memory);

  // Performs a configured request on handle through the routes for url. restart runs
  // before every try after the first: it clears what the previous try collected.
  CURLcode Perform(CURL* handle, const std::string& url, const std::function<void()>& restart = {});

  // The routes for url's host in the order they are tried (resolved on first use).
  std::vector<ProxyRoute> RoutesFor(const std::string& url);
  void SetLoginPrompt(ProxyLoginPrompt prompt);
  ProxyTrouble Trouble() const;
  // A new install attempt: forgets the trouble and lets a refused login be asked for
  // again. Unreachable proxies stay skipped.
  void ResetTrouble();
  bool Unreachable(const std::string& proxy) const;
  // The connect limit of each proxy route (PROXY_CONNECT_TIMEOUT_MS unless changed).
  void SetProxyConnectTimeoutMs(long ms);

 private:
  struct HostEntry {
    std::once_flag once;
    std::vector<ProxyRoute> routes;
  };
  struct LoginState {
    ProxyLogin login;
    bool haveLogin = false;
    int generation = 0;
    int asked = 0;
    bool asking = false;
    bool refused = false;
  };

  std::shared_ptr<HostEntry> Entry(const std::string& key);
  // The login to send through route; generation tells which one it was.
  std::optional<ProxyLogin> LoginFor(const ProxyRoute& route, int& generation);
  // After a 407 with the login of generation: true when a newer one is there to try.
  bool NextLogin(const ProxyRoute& route, int generation);
  void MarkUnreachable(const std::string& proxy, CURLcode code);
  void Remember(const ProxyRoute& route);
  void SetTrouble(ProxyTrouble trouble);

  Resolver resolver_;
  Memory memory_;
  mutable std::mutex mutex_;
  std::condition_variable loginChanged_;
  std::map<std::string, std::shared_ptr<HostEntry>> hosts_;
  std::set<std::string> unreachable_;
  std::map<std::string, LoginState> logins_;
  ProxyLoginPrompt prompt_;
  std::optional<std::string> remembered_;
  ProxyTrouble trouble_ = ProxyTrouble::None;
  std::atomic<long> proxyConnectMs_{PROXY_CONNECT_TIMEOUT_MS};
};

// The part of a URL that names its server: "scheme://host:port".
std::string ServerOf(const std::string& url);

}  // namespace platform
