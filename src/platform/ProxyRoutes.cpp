#include "platform/ProxyRoutes.h"

#include <algorithm>
#include <sstream>

#include "platform/Logging.h"

namespace platform {

namespace {

const char* SourceName(ProxySource source) {
  switch (source) {
    case ProxySource::Gio: return "desktop";
    case ProxySource::Kde: return "kioslaverc";
    case ProxySource::Environment: return "environment";
    case ProxySource::None: break;
  }
  return "none";
}

// The value stays 0 when libcurl has nothing to report, which the callers read as no answer. Only
// for infos of type long.
long Info(CURL* handle, CURLINFO what) {
  long value = 0;
  curl_easy_getinfo(handle, what, &value);
  return value;
}

// Code 1 also means a URL scheme libcurl cannot use, found before any connection:
// only one met on a connection counts against the proxy.
bool ConnectedToProxy(CURL* handle) {
  curl_off_t connected = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
  return connected > 0;
}

// The proxy itself could not be reached, or dropped the connection before it said
// anything: another route may do better. A proxy that answered (even with an error
// status for the server behind it) was reached.
bool ProxyConnectFailed(CURL* handle, CURLcode code) {
  if (Info(handle, CURLINFO_HTTP_CONNECTCODE) != 0) return false;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY: return true;
    case CURLE_COULDNT_CONNECT: return true;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
      return connected == 0;
    }
    // Before a status line came back, whatever went wrong is the proxy's: one that
    // answers in something other than HTTP (a banner), a reply that is no HTTP, a
    // connection closed or broken without a word.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      return Info(handle, CURLINFO_RESPONSE_CODE) == 0 && Info(handle, CURLINFO_HEADER_SIZE) == 0 &&
             ConnectedToProxy(handle);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return Info(handle, CURLINFO_HEADER_SIZE) == 0;
    default: return false;
  }
}

bool LoginAsked(CURL* handle) {
  // A tunnelled request meets the 407 in the reply to CONNECT, a plain http one as the status of
  // the response itself.
  return Info(handle, CURLINFO_HTTP_CONNECTCODE) == 407 || Info(handle, CURLINFO_RESPONSE_CODE) == 407;
}

void Apply(CURL* handle, const ProxyRoute& route, const std::optional<ProxyLogin>& login, long connectMs,
           bool afterProxy) {
  if (route.Direct()) {
    // An empty proxy also keeps libcurl from the environment's.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // The caller's connect limit was replaced for the proxies before: the longest the
    // program's own requests allow.
    if (afterProxy) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, DIRECT_AFTER_PROXY_CONNECT_MS);
    return;
  }
  curl_easy_setopt(handle, CURLOPT_PROXY, route.proxy.c_str());
  // A proxy that does not take the connection soon is taken for one that never will.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  // The route's own exceptions; an empty list keeps libcurl from reading no_proxy itself.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, route.noProxy.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  // Without a login libcurl would not answer a 407 at all; an empty one still lets it
  // use the user's Kerberos ticket (Negotiate).
  curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, login ? login->user.c_str() : "");
  curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, login ? login->password.c_str() : "");
}

// A list that names more routes than anyone configures comes from a broken or hostile
// PAC file: the first few are tried, and the direct route, when listed, is kept (last
// when the cut would have dropped it).
std::vector<ProxyRoute> LimitRoutes(std::vector<ProxyRoute> routes) {
  if (routes.size() <= MAX_ROUTES_PER_HOST) return routes;
  const auto direct = std::find_if(routes.begin(), routes.end(), [](const ProxyRoute& r) { return r.Direct(); });
  const bool directCut = direct != routes.end() && direct - routes.begin() >= static_cast<long>(MAX_ROUTES_PER_HOST);
  const ProxyRoute directRoute = direct != routes.end() ? *direct : ProxyRoute{};
  const size_t listed = routes.size();
  routes.resize(MAX_ROUTES_PER_HOST);
  if (directCut) routes.back() = directRoute;
  LOG(INFO) << " Proxy routes limited to " << MAX_ROUTES_PER_HOST << " of " << listed;
  return routes;
}

std::string RouteList(const std::vector<ProxyRoute>& routes) {
  std::string text;
  for (const ProxyRoute& r : routes) text += (text.empty() ? "" : ", ") + r.proxy;
  return text;
}

}  // namespace

std::string ServerOf(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string server = url;
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      server = std::string(scheme) + "://" + host + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return server;
}

ProxyRouter::ProxyRouter(Resolver resolver, Memory memory)
    : resolver_(std::move(resolver)), memory_(std::move(memory)) {}

// The shared pointer lets the caller use the entry after the lock is gone, so a slow lookup for
// one host does not hold up the others.
std::shared_ptr<ProxyRouter::HostEntry> ProxyRouter::Entry(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto& entry = hosts_[key];
  if (!entry) entry = std::make_shared<HostEntry>();
  return entry;
}

std::vector<ProxyRoute> ProxyRouter::RoutesFor(const std::string& url) {
  const std::string server = ServerOf(url);
  std::shared_ptr<HostEntry> entry = Entry(server);
  // Requests to one host that start together wait for the one lookup.
  std::call_once(entry->once, [&] {
    DesktopProxyAnswer answer = resolver_(url);
    std::string remembered;
    {
      std::lock_guard lock(mutex_);
      if (!remembered_) remembered_ = memory_.load ? memory_.load() : std::string();
      remembered = *remembered_;
    }
    // The route that worked last time goes first when the desktop still offers it.
    if (!remembered.empty())
      for (size_t i = 1; i < answer.routes.size(); ++i)
        if (answer.routes[i].proxy == remembered) {
          ProxyRoute r = answer.routes[i];
          answer.routes.erase(answer.routes.begin() + static_cast<long>(i));
          answer.routes.insert(answer.routes.begin(), r);
          break;
        }
    LOG(INFO) << " Proxy for " << server << ": " << RouteList(answer.routes) << " (" << SourceName(answer.source)
              << ")";
    entry->routes = LimitRoutes(std::move(answer.routes));
  });
  return entry->routes;
}

void ProxyRouter::SetLoginPrompt(ProxyLoginPrompt prompt) {
  std::lock_guard lock(mutex_);
  prompt_ = std::move(prompt);
}

ProxyTrouble ProxyRouter::Trouble() const {
  std::lock_guard lock(mutex_);
  return trouble_;
}

void ProxyRouter::SetTrouble(ProxyTrouble trouble) {
  std::lock_guard lock(mutex_);
  trouble_ = trouble;
}

void ProxyRouter::ResetTrouble() {
  std::lock_guard lock(mutex_);
  trouble_ = ProxyTrouble::None;
  // Only refused logins get a fresh count of prompts. The last login is kept, so it is sent once
  // more before the user is asked again.
  for (auto& [proxy, state] : logins_)
    if (state.refused) {
      state.refused = false;
      state.asked = 0;
    }
}

void ProxyRouter::SetProxyConnectTimeoutMs(long ms) { proxyConnectMs_.store(ms); }

bool ProxyRouter::Unreachable(const std::string& proxy) const {
  std::lock_guard lock(mutex_);
  return unreachable_.count(proxy) != 0;
}

void ProxyRouter::MarkUnreachable(const std::string& proxy, CURLcode code) {
  std::lock_guard lock(mutex_);
  if (unreachable_.insert(proxy).second)
    LOG(INFO) << " Proxy unreachable (" << static_cast<int>(code) << "), skipped for this run: " << proxy;
}

void ProxyRouter::Remember(const ProxyRoute& route) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged route is not written again. The save itself runs after the lock is released, so
    // a slow store does not block other requests.
    if (remembered_ && *remembered_ == route.proxy) return;
    remembered_ = route.proxy;
  }
  LOG(INFO) << " Proxy used: " << route.proxy;
  if (memory_.save) memory_.save(route.proxy);
}

std::optional<ProxyLogin> ProxyRouter::LoginFor(const ProxyRoute& route, int& generation) {
  std::lock_guard lock(mutex_);
  LoginState& state = logins_[route.proxy];
  // The login from the address is used only until the user has given one. It leaves generation at
  // 0, so a 407 to it leads to the prompt.
  if (!state.haveLogin && state.generation == 0 && route.hasLogin) {
    state.login = ProxyLogin{route.user, route.password};
    state.haveLogin = true;
  }
  generation = state.generation;
  if (!state.haveLogin) return std::nullopt;
  return state.login;
}

bool ProxyRouter::NextLogin(const ProxyRoute& route, int generation) {
  std::unique_lock lock(mutex_);
  LoginState& state = logins_[route.proxy];
  // One box for all the requests that meet the same refusal.
  loginChanged_.wait(lock, [&] { return !state.asking; });
  // Two requests fail with generation 0; the first gets a login from the user and raises it to 1.
  // The second wakes here, sees 1 > 0 and tries that login without a prompt of its own.
  if (state.generation > generation) return true;
  if (state.refused) return false;
  const bool retry = state.asked > 0 || state.haveLogin;
  // After three prompts the next 407 ends in a refusal, which later requests then get at once.
  if (!prompt_ || state.asked >= MAX_LOGIN_PROMPTS) {
    state.refused = true;
    trouble_ = ProxyTrouble::LoginRefused;
    LOG(INFO) << " Proxy login refused: " << route.proxy;
    return false;
  }
  LOG(INFO) << " Proxy asks for a login: " << route.proxy << (retry ? " (again)" : "");
  state.asking = true;
  ++state.asked;
  // A copy, since SetLoginPrompt may replace the member while the box is open without the lock.
  // The reference state stays valid meanwhile: map nodes do not move and logins_ is never erased
  // from.
  ProxyLoginPrompt prompt = prompt_;
  lock.unlock();
  std::optional<ProxyLogin> answer = prompt(route.proxy, retry);
  lock.lock();
  state.asking = false;
  if (answer) {
    state.login = std::move(*answer);
    state.haveLogin = true;
    ++state.generation;
  } else {
    state.refused = true;
    trouble_ = ProxyTrouble::LoginRefused;
    LOG(INFO) << " Proxy login not given: " << route.proxy;
  }
  // All proxies share this condition, so every waiter is woken and checks its own state again.
  loginChanged_.notify_all();
  return answer.has_value();
}

CURLcode ProxyRouter::Perform(CURL* handle, const std::string& url, const std::function<void()>& restart) {
  const std::vector<ProxyRoute> routes = RoutesFor(url);
  CURLcode code = CURLE_COULDNT_CONNECT;
  bool tried = false, proxyFailed = false, triedProxy = false;
  for (const ProxyRoute& route : routes) {
    if (!route.Direct() && Unreachable(route.proxy)) {
      proxyFailed = true;
      continue;
    }
    // Each new login is one more try; the prompts bound how many there can be.
    for (int round = 0; round <= MAX_LOGIN_PROMPTS + 1; ++round) {
      int generation = 0;
      const std::optional<ProxyLogin> login = LoginFor(route, generation);
      Apply(handle, route, login, proxyConnectMs_.load(), triedProxy);
      triedProxy = triedProxy || !route.Direct();
      if (tried && restart) restart();
      tried = true;
      code = curl_easy_perform(handle);
      if (code == CURLE_ABORTED_BY_CALLBACK) return code;
      if (!route.Direct() && ProxyConnectFailed(handle, code)) {
        MarkUnreachable(route.proxy, code);
        proxyFailed = true;
        break;
      }
      if (!route.Direct() && LoginAsked(handle)) {
        if (NextLogin(route, generation)) continue;
        return code;
      }
      if (code == CURLE_OK) Remember(route);
      else if (proxyFailed && route.Direct() && (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT))
        SetTrouble(ProxyTrouble::Unreachable);
      return code;
    }
    if (LoginAsked(handle)) return code;
  }
  if (proxyFailed) SetTrouble(ProxyTrouble::Unreachable);
  return code;
}

}  // namespace platform
