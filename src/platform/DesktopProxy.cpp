#include "platform/DesktopProxy.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/Strings.h"
#include "platform/SystemInfo.h"

namespace platform {

namespace {

// An unset variable and an empty one look the same to callers: both mean no setting.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// An empty lower-case variable does not hide the upper-case one; a null upper name means there is
// no second spelling to try.
std::string EnvEither(const char* lower, const char* upper) {
  std::string v = Env(lower);
  return v.empty() && upper != nullptr ? Env(upper) : v;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Scheme(const std::string& url) {
  const size_t colon = url.find("://");
  return colon == std::string::npos ? std::string() : Lower(url.substr(0, colon));
}

// The proxy kinds libcurl can use; GIO may name others.
bool UsableScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

// A unique_ptr to gchar* with this deleter owns the whole null-terminated array; g_strfreev
// releases the strings as well as the array.
struct GFreeStrv {
  void operator()(gchar** v) const { g_strfreev(v); }
};

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One lookup on a thread of its own; the asking thread waits for it only so long. The
// record is shared: a lookup that never ends keeps it after the asker went on.
struct LookupCall {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int64_t threadId = 0;  // the lookup's thread
  DesktopLookupResult result;
  std::unique_ptr<GCancellable, GObjectUnref> cancellable{g_cancellable_new()};
};

DesktopLookupResult GioLookup(const std::string& url, GCancellable* cancellable) {
  DesktopLookupResult result;
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return result;
  GError* error = nullptr;
  std::unique_ptr<gchar*, GFreeStrv> answers(g_proxy_resolver_lookup(resolver, url.c_str(), cancellable, &error));
  if (!answers) {
    result.failed = true;
    result.error = error != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    return result;
  }
  for (gchar** p = answers.get(); *p != nullptr; ++p) result.answers.emplace_back(*p);
  return result;
}

std::mutex g_lookupMutex;
DesktopLookup g_lookup;  // empty: GIO's
std::atomic<bool> g_desktopGaveUp{false};

// The desktop's answer within the deadline; nullopt when it did not come in time, and
// then the desktop is not asked again in this run (every later lookup would hang alike).
std::optional<DesktopLookupResult> LookupWithDeadline(const std::string& url) {
  if (g_desktopGaveUp.load()) return std::nullopt;
  DesktopLookup lookup;
  {
    std::lock_guard lock(g_lookupMutex);
    lookup = g_lookup;
  }
  auto call = std::make_shared<LookupCall>();
  // The deadline counts from before the lookup starts (a lookup thread that runs at once
  // must not move the start past the moment it began).
  const int64_t start = Clock().TickMs();
  try {
    std::thread([call, url, lookup] {
      {
        std::lock_guard lock(call->mutex);
        call->threadId = CurrentThreadId();
      }
      DesktopLookupResult result = lookup ? lookup(url) : GioLookup(url, call->cancellable.get());
      std::lock_guard lock(call->mutex);
      call->result = std::move(result);
      call->finished = true;
      call->done.notify_all();
    }).detach();
  } catch (const std::system_error&) { return DesktopLookupResult{{}, true, "no thread for the lookup"}; }
  std::unique_lock lock(call->mutex);
  while (!call->finished) {
    const int64_t left = DESKTOP_LOOKUP_DEADLINE_MS - (Clock().TickMs() - start);
    if (left <= 0) break;
    // Short real waits, so that the deadline is read from the program's clock.
    call->done.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, 50)));
  }
  if (call->finished) return std::move(call->result);
  // A script that never returns cannot be cancelled while it runs inside this process
  // (libproxy's runner): its thread goes on with what the download and the window
  // leave of the processors.
  LowestPriorityForThread(call->threadId);
  lock.unlock();
  g_cancellable_cancel(call->cancellable.get());
  if (!g_desktopGaveUp.exchange(true))
    LOG(INFO) << " Proxy lookup timed out after " << DESKTOP_LOOKUP_DEADLINE_MS / 1000
              << " s, the desktop's proxy settings are not asked again in this run: " << ProxyServerText(url);
  return std::nullopt;
}

// GIO's answer; only "direct://" (or nothing) means it has nothing to say.
std::vector<ProxyRoute> GioRoutes(const std::string& url) {
  std::vector<ProxyRoute> routes;
  std::optional<DesktopLookupResult> found = LookupWithDeadline(url);
  if (!found) return routes;
  if (found->failed) {
    LOG(INFO) << " Proxy lookup failed: " << found->error;
    return routes;
  }
  bool onlyDirect = true;
  for (const std::string& answer : found->answers) {
    if (answer == DIRECT_ROUTE) {
      routes.push_back(ProxyRoute{DIRECT_ROUTE});
      continue;
    }
    if (!UsableScheme(Scheme(answer))) {
      LOG(INFO) << " Proxy answer skipped: " << ProxyServerText(answer);
      continue;
    }
    onlyDirect = false;
    // libcurl's reading of no_proxy (a domain also covers its subdomains) stays in force,
    // as it was before the desktop was asked.
    ProxyRoute route = RouteFromAddress(answer);
    route.noProxy = EnvEither("no_proxy", "NO_PROXY");
    routes.push_back(route);
  }
  if (onlyDirect) routes.clear();
  return routes;
}

bool DesktopIsGnome() { return Env("XDG_CURRENT_DESKTOP").find("GNOME") != std::string::npos; }

// GSettings aborts the process on a schema it does not know: look it up first.
GSettings* OpenSettings(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  // TRUE also searches the parent sources. The lookup returns a reference that is dropped once the
  // settings object holds its own; the caller must unref the returned object.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (schema == nullptr) return nullptr;
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  return settings;
}

// The key must exist in the schema, because GSettings treats an unknown key as a fatal programming
// error. The returned string is a copy to be freed.
std::string SettingText(GSettings* s, const char* key) {
  gchar* v = g_settings_get_string(s, key);
  std::string text = v != nullptr ? v : "";
  g_free(v);
  return text;
}

// "host:port" of one of GNOME's proxy sub-schemas, empty when unset.
std::string GnomeProxy(const char* id, const char* scheme) {
  GSettings* s = OpenSettings(id);
  if (s == nullptr) return {};
  const std::string host = SettingText(s, "host");
  const int port = g_settings_get_int(s, "port");
  g_object_unref(s);
  if (host.empty() || port <= 0) return {};
  return std::string(scheme) + "://" + host + ":" + std::to_string(port);
}

// Returns true only for the modes "auto" and "manual". In any other mode out stays untouched and
// the caller goes on to the next source.
bool ReadGnomeSettings(DesktopProxySettings& out) {
  if (!DesktopIsGnome()) return false;
  GSettings* s = OpenSettings("org.gnome.system.proxy");
  if (s == nullptr) return false;
  const std::string mode = SettingText(s, "mode");
  if (mode == "auto") {
    out.autoConfigUrl = SettingText(s, "autoconfig-url");
    // Automatic mode without a script address is reported as "wpad", the same word used for
    // kioslaverc type 3.
    if (out.autoConfigUrl.empty()) out.autoConfigUrl = "wpad";
  } else if (mode == "manual") {
    std::string list;
    for (auto [id, scheme] :
         {std::pair{"org.gnome.system.proxy.http", "http"}, std::pair{"org.gnome.system.proxy.https", "https"},
          std::pair{"org.gnome.system.proxy.socks", "socks5"}}) {
      const std::string p = GnomeProxy(id, scheme);
      if (!p.empty())
        list += (list.empty() ? "" : ";") + std::string(scheme == std::string("socks5") ? "socks" : scheme) + "=" + p;
    }
    out.proxy = list;
  }
  if (mode == "auto" || mode == "manual") {
    gchar** hosts = g_settings_get_strv(s, "ignore-hosts");
    for (gchar** h = hosts; h != nullptr && *h != nullptr; ++h)
      out.bypass += (out.bypass.empty() ? "" : ",") + std::string(*h);
    g_strfreev(hosts);
  }
  g_object_unref(s);
  return mode == "auto" || mode == "manual";
}

}  // namespace

void SetDesktopLookupForTesting(DesktopLookup lookup) {
  std::lock_guard lock(g_lookupMutex);
  g_lookup = std::move(lookup);
  g_desktopGaveUp.store(false);
}

std::string ProxyServerText(const std::string& address) {
  std::string text(Trim(address));
  const size_t scheme = text.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  // A proxy's address has no path: a '/' or '@' before the last '@' belongs to the password.
  const size_t at = text.rfind('@');
  const size_t from = at != std::string::npos && at >= hostStart ? at + 1 : hostStart;
  const size_t end = text.find_first_of("/?#", from);
  std::string server = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  return (scheme == std::string::npos ? std::string() : text.substr(0, hostStart)) + server;
}

std::string WithoutCredentials(std::string url) {
  // A URL that parses keeps its path (a PAC file's address has one); one that does not
  // tells no more than its scheme, host and port.
  std::string clean;
  CURLU* parsed = curl_url();
  if (parsed != nullptr &&
      curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) clean = text;
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  if (clean.empty() || url.find("://") == std::string::npos) return ProxyServerText(url);
  // libcurl adds a "/" to a bare server; the text stays as it was written.
  if (!clean.empty() && clean.back() == '/' && !url.empty() && url.back() != '/' &&
      clean.find('/', clean.find("://") + 3) == clean.size() - 1)
    clean.pop_back();
  return clean;
}

ProxyRoute RouteFromAddress(const std::string& address) {
  ProxyRoute route;
  std::string text(Trim(address));
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const size_t hostStart = text.find("://") + 3;
  // The login runs to the last '@': a password may hold an unencoded '@' or '/'.
  const size_t at = text.rfind('@');
  if (at != std::string::npos && at >= hostStart) {
    const std::string login = text.substr(hostStart, at - hostStart);
    const size_t colon = login.find(':');
    route.user = PercentDecoded(login.substr(0, colon));
    if (colon != std::string::npos) route.password = PercentDecoded(login.substr(colon + 1));
    route.hasLogin = !route.user.empty();
  }
  // A path after the port means nothing to a proxy.
  route.proxy = ProxyServerText(text);
  return route;
}

// Without XDG_CONFIG_HOME and HOME the path is empty; ReadKioslaverc cannot open it and reports no
// settings.
std::filesystem::path KioslavercPath() {
  const std::string config = Env("XDG_CONFIG_HOME");
  if (!config.empty()) return std::filesystem::path(config) / "kioslaverc";
  const std::string home = Env("HOME");
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".config" / "kioslaverc";
}

std::optional<KdeProxySettings> ReadKioslaverc(const std::filesystem::path& file) {
  // KDE's file is a few kilobytes; a larger one is no settings file to read whole.
  std::optional<std::string> text = ReadSmallFile(file, MAX_KIOSLAVERC_BYTES, true);
  if (!text) {
    if (errno != ENOENT)
      LOG(INFO) << " kioslaverc ignored: " << file.string() << ", "
                << (errno == EFBIG ? "larger than 256 KiB" : std::strerror(errno));
    return std::nullopt;
  }
  std::istringstream in(*text);
  KdeProxySettings kde;
  bool inGroup = false, found = false;
  std::string line;
  while (std::getline(in, line)) {
    line = std::string(Trim(line));
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inGroup = line == "[Proxy Settings]";
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key(Trim(line.substr(0, eq)));
    // Localised or immutable variants ("key[$i]") read like the plain key.
    if (const size_t bracket = key.find('['); bracket != std::string::npos) key = Trim(key.substr(0, bracket));
    const std::string value(Trim(line.substr(eq + 1)));
    if (key == "ProxyType") kde.type = std::atoi(value.c_str());
    else if (key == "httpProxy") kde.httpProxy = value;
    else if (key == "httpsProxy") kde.httpsProxy = value;
    else if (key == "socksProxy") kde.socksProxy = value;
    else if (key == "Proxy Config Script") kde.script = value;
    else if (key == "NoProxyFor") kde.noProxyFor = value;
  }
  if (!found) return std::nullopt;
  return kde;
}

std::string KdeProxyAddress(const std::string& line) {
  std::string text(Trim(line));
  const size_t space = text.rfind(' ');
  if (space != std::string::npos) {
    const std::string port(Trim(text.substr(space + 1)));
    text = Trim(text.substr(0, space));
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (!port.empty() && port != "0") text += ":" + port;
  }
  return text;
}

// Type 1 holds the addresses themselves and type 4 the names of environment variables; other types
// give no route. In both, an https URL uses the https entry if there is one, else the http entry.
std::vector<ProxyRoute> KdeRoutes(const KdeProxySettings& kde, const std::string& url) {
  std::vector<ProxyRoute> routes;
  const std::string scheme = Scheme(url);
  if (kde.type == 1) {
    std::string line = scheme == "https" && !kde.httpsProxy.empty() ? kde.httpsProxy : kde.httpProxy;
    if (line.empty() && !kde.socksProxy.empty()) {
      line = KdeProxyAddress(kde.socksProxy);
      if (line.find("://") == std::string::npos) line = "socks5://" + line;
    }
    if (line.empty()) return routes;
    ProxyRoute route = RouteFromAddress(KdeProxyAddress(line));
    route.noProxy = kde.noProxyFor;
    routes.push_back(route);
  } else if (kde.type == 4) {
    // The lines name the environment variables to read.
    const std::string name = scheme == "https" && !kde.httpsProxy.empty() ? kde.httpsProxy : kde.httpProxy;
    const std::string value = name.empty() ? std::string() : Env(name.c_str());
    if (value.empty()) return routes;
    ProxyRoute route = RouteFromAddress(value);
    // With type 4 the exception list is also the name of a variable, whereas type 1 stores the
    // list itself.
    route.noProxy = kde.noProxyFor.empty() ? std::string() : Env(kde.noProxyFor.c_str());
    routes.push_back(route);
  }
  return routes;
}

std::vector<ProxyRoute> EnvironmentRoutes(const std::string& url) {
  // libcurl reads http_proxy in lower case only (HTTP_PROXY can be set by a CGI
  // request's "Proxy:" header), the others in either case.
  const std::string scheme = Scheme(url);
  std::string value = scheme == "https" ? EnvEither("https_proxy", "HTTPS_PROXY") : Env("http_proxy");
  if (value.empty()) value = EnvEither("all_proxy", "ALL_PROXY");
  if (value.empty()) return {};
  // A PAC file or WPAD named here is the desktop's networking module's to evaluate;
  // when it did not, there is no proxy to take from the text.
  const std::string lower = Lower(value);
  const bool pac = lower.rfind("pac+", 0) == 0;
  if (pac || lower.rfind("wpad://", 0) == 0) {
    LOG(INFO) << " Proxy script of the environment not evaluated: "
              << (pac ? WithoutCredentials(value.substr(4)) : std::string("WPAD"));
    return {};
  }
  ProxyRoute route = RouteFromAddress(value);
  route.noProxy = EnvEither("no_proxy", "NO_PROXY");
  return {route};
}

// The returned list is never empty: when no source names a proxy, it holds the direct route with
// source None.
DesktopProxyAnswer DesktopProxiesFor(const std::string& url) {
  DesktopProxyAnswer answer;
  answer.routes = GioRoutes(url);
  answer.source = ProxySource::Gio;
  if (answer.routes.empty()) {
    if (const auto kde = ReadKioslaverc(KioslavercPath())) {
      answer.routes = KdeRoutes(*kde, url);
      answer.source = ProxySource::Kde;
      // KdeRoutes gives nothing for types 2 and 3, so the script is only mentioned in the log and
      // the search goes on to the environment.
      if (answer.routes.empty() && (kde->type == 2 || kde->type == 3))
        LOG(INFO) << " Proxy script of kioslaverc not evaluated: " << (kde->type == 2 ? kde->script : "WPAD");
    }
  }
  if (answer.routes.empty()) {
    answer.routes = EnvironmentRoutes(url);
    answer.source = ProxySource::Environment;
  }
  if (answer.routes.empty()) {
    answer.routes.push_back(ProxyRoute{DIRECT_ROUTE});
    answer.source = ProxySource::None;
  }
  return answer;
}

DesktopProxySettings ReadDesktopProxySettings() {
  DesktopProxySettings s;
  if (ReadGnomeSettings(s)) return s;
  if (const auto kde = ReadKioslaverc(KioslavercPath()); kde && kde->type >= 1 && kde->type <= 3) {
    if (kde->type == 2) s.autoConfigUrl = kde->script;
    if (kde->type == 3) s.autoConfigUrl = "wpad";
    if (kde->type == 1) {
      const std::string http = ProxyServerText(KdeProxyAddress(kde->httpProxy));
      const std::string https = ProxyServerText(KdeProxyAddress(kde->httpsProxy));
      if (!http.empty() && !https.empty() && http != https) s.proxy = "http=" + http + ";https=" + https;
      else s.proxy = http.empty() ? https : http;
    }
    s.bypass = kde->noProxyFor;
    return s;
  }
  s.autoConfigUrl = Env("auto_proxy");
  const std::string http = ProxyServerText(EnvEither("http_proxy", "HTTP_PROXY"));
  const std::string https = ProxyServerText(EnvEither("https_proxy", "HTTPS_PROXY"));
  if (!http.empty() && !https.empty() && http != https) s.proxy = "http=" + http + ";https=" + https;
  else s.proxy = http.empty() ? https : http;
  s.bypass = EnvEither("no_proxy", "NO_PROXY");
  return s;
}

}  // namespace platform
