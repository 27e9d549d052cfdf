// The desktop's proxy settings: GNOME's (a private GSettings store), a PAC file served
// by our test server, KDE's kioslaverc; each in a probe process of its own, since GIO
// chooses its resolver and settings backend once per process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "SessionBus.h"
#include "SquidProxy.h"
#include "engine/DownLoadImpl.h"
#include "platform/DesktopProxy.h"
#include "platform/Sync.h"
#include "platform/SystemInfo.h"
#include "support/LocalServices.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/OutputChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

using platform::KdeProxySettings;
using platform::ProxyRoute;
using testing_support::SquidLogin;
using testing_support::SquidProxy;
using testing_support::TestHttpServer;
using testing_support::TestResource;

namespace {

// A probe run with a private home: its own XDG_CONFIG_HOME (GSettings keyfile,
// kioslaverc), settings store and session bus (GIO's PAC runner is a D-Bus service).
std::string Probe(const testing_support::TempDir& home, const std::string& url, const std::string& desktop,
                  const std::vector<std::string>& more = {}) {
  std::string out;
  std::vector<std::string> command = {"dbus-run-session", "--", PROXY_PROBE, url};
  command.insert(command.end(), more.begin(), more.end());
  testing_support::RunTool(command,
                           {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                            "SETUP_SETTINGS_DIR=" + (home / "settings").string(), "GSETTINGS_BACKEND=keyfile",
                            "XDG_CURRENT_DESKTOP=" + desktop, "http_proxy=", "https_proxy=", "no_proxy=", "DISPLAY="},
                           &out, 60000);
  return out;
}

void WriteGnomeSettings(const testing_support::TempDir& home, const std::string& text) {
  home.Write("config/glib-2.0/settings/keyfile", text);
}

// squid, a session bus for the probe and GNOME's proxy schema are all installed.
bool DesktopProbesRun() {
  return SquidProxy::Available() && testing_support::OnPath("dbus-run-session") &&
         std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml");
}

struct DesktopCase {
  const char* name;
  std::function<void(const testing_support::TempDir&, int squidPort, const std::string& pacUrl)> setUp;
  const char* desktop;
};

}  // namespace

TEST(DesktopProxy, AddressesAndKdeLines) {
  const ProxyRoute r = platform::RouteFromAddress("http://al%40ice:pa%3Ass@proxy.lan:3128/");
  EXPECT_EQ("http://proxy.lan:3128", r.proxy);
  EXPECT_EQ("al@ice", r.user);
  EXPECT_EQ("pa:ss", r.password);
  EXPECT_TRUE(r.hasLogin);
  EXPECT_EQ("http://proxy.lan:8080", platform::RouteFromAddress("proxy.lan:8080").proxy);
  EXPECT_EQ("socks5://p:1080", platform::WithoutCredentials("socks5://u:p@p:1080"));
  EXPECT_EQ("http://h:1/a@b", platform::WithoutCredentials("http://h:1/a@b"));

  EXPECT_EQ("http://proxy.lan:3128", platform::KdeProxyAddress("http://proxy.lan 3128"));
  EXPECT_EQ("http://proxy.lan:3128", platform::KdeProxyAddress("http://proxy.lan:3128"));

  testing_support::TempDir dir;
  const auto file = dir.Write("kioslaverc",
                              "[Other]\nProxyType=3\n\n[Proxy Settings]\nProxyType=1\nhttpProxy=http://a.lan 3128\n"
                              "httpsProxy=http://b.lan 3129\nNoProxyFor=localhost,.corp\n");
  const auto kde = platform::ReadKioslaverc(file);
  ASSERT_TRUE(kde);
  EXPECT_EQ(1, kde->type);
  auto routes = platform::KdeRoutes(*kde, "https://x/");
  ASSERT_EQ(1u, routes.size());
  EXPECT_EQ("http://b.lan:3129", routes[0].proxy);
  EXPECT_EQ("localhost,.corp", routes[0].noProxy);
  EXPECT_EQ("http://a.lan:3128", platform::KdeRoutes(*kde, "http://x/")[0].proxy);
  // A script or WPAD is the networking module's to evaluate; none means none.
  for (int type : {0, 2, 3}) {
    KdeProxySettings other = *kde;
    other.type = type;
    EXPECT_TRUE(platform::KdeRoutes(other, "http://x/").empty()) << type;
  }
  EXPECT_FALSE(platform::ReadKioslaverc(dir.Write("empty", "[General]\nx=1\n")));
}

// Passwords as users type them, unencoded: the login runs to the last '@', and what
// is logged of an address (its route, or the text of one that does not parse) never
// holds any piece of the password.
TEST(DesktopProxy, PasswordsWithAtAndSlashStayOutOfWhatIsLogged) {
  struct Case {
    const char* address;
    const char* proxy;  // the route, as logged
    const char* user;
    const char* password;
  } cases[] = {
      {"http://alice:p@ss@proxy.lan:3128", "http://proxy.lan:3128", "alice", "p@ss"},
      {"http://alice:pa/ss@proxy.lan:3128", "http://proxy.lan:3128", "alice", "pa/ss"},
      {"http://alice:p@/s:s@proxy.lan:3128/", "http://proxy.lan:3128", "alice", "p@/s:s"},
      {"alice:pa/ss@proxy.lan:8080", "http://proxy.lan:8080", "alice", "pa/ss"},
      {"socks5h://bob:x%2Fy@10.0.0.1:1080", "socks5h://10.0.0.1:1080", "bob", "x/y"},
  };
  for (const Case& c : cases) {
    const ProxyRoute r = platform::RouteFromAddress(c.address);
    EXPECT_EQ(c.proxy, r.proxy) << c.address;
    EXPECT_EQ(c.user, r.user) << c.address;
    EXPECT_EQ(c.password, r.password) << c.address;
    EXPECT_TRUE(r.hasLogin) << c.address;
    EXPECT_EQ(c.proxy, platform::ProxyServerText(c.address[0] == 'a' ? std::string("http://") + c.address
                                                                     : std::string(c.address)))
        << c.address;
  }
  // A URL with a path keeps it; one that does not parse shows scheme, host and port only.
  struct Logged {
    const char* url;
    const char* logged;
  } logged[] = {
      {"http://wpad.lan/proxy.pac", "http://wpad.lan/proxy.pac"},
      {"http://u:secret@wpad.lan:81/proxy.pac", "http://wpad.lan:81/proxy.pac"},
      {"http://u:pa/ss@wpad.lan/proxy.pac", "http://wpad.lan"},
      {"http://u:p@ss@wpad.lan/proxy.pac", "http://wpad.lan"},
      {"http://u:p w@wpad.lan:1 /x", "http://wpad.lan:1 "},
  };
  for (const Logged& c : logged) EXPECT_EQ(c.logged, platform::WithoutCredentials(c.url)) << c.url;
}

// A PAC file or WPAD named in the environment is no proxy address: when the desktop's
// networking module did not evaluate it, the environment gives no route.
TEST(DesktopProxy, EnvironmentScriptsAreNoProxyAddress) {
  const std::string saved = std::getenv("http_proxy") ? std::getenv("http_proxy") : "";
  for (const char* value : {"pac+http://127.0.0.1:9/proxy.pac", "PAC+file:///etc/proxy.pac", "wpad://"}) {
    ::setenv("http_proxy", value, 1);
    EXPECT_TRUE(platform::EnvironmentRoutes("http://example.test/").empty()) << value;
  }
  ::setenv("http_proxy", "http://127.0.0.1:3128", 1);
  ASSERT_EQ(1u, platform::EnvironmentRoutes("http://example.test/").size());
  EXPECT_EQ("http://127.0.0.1:3128", platform::EnvironmentRoutes("http://example.test/")[0].proxy);
  if (saved.empty()) ::unsetenv("http_proxy");
  else ::setenv("http_proxy", saved.c_str(), 1);
}

// A kioslaverc far larger than KDE writes is not read whole into memory: it is ignored.
TEST(DesktopProxy, AHugeKioslavercIsIgnored) {
  testing_support::TempDir dir;
  std::string huge = "[Proxy Settings]\nProxyType=1\nhttpProxy=http://a.lan 3128\nNoProxyFor=";
  huge.append(platform::MAX_KIOSLAVERC_BYTES, 'x');
  EXPECT_FALSE(platform::ReadKioslaverc(dir.Write("kioslaverc", huge)));
  EXPECT_TRUE(platform::ReadKioslaverc(dir.Write("small", huge.substr(0, 200))));
}

// A PAC file that never ends its FindProxyForURL: the lookup gives up at its deadline
// (the program's clock), the environment's route serves, and neither this host nor any
// other waits on the desktop again in this run.
TEST(DesktopProxy, ALookupThatNeverEndsGivesUpAtItsDeadlineForTheRestOfTheRun) {
  testing_support::TempDir home;
  testing_support::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};  // no kioslaverc
  testing_support::ScopedEnv proxy{"http_proxy", "http://127.0.0.1:3128"};
  testing_support::ManualClock clock;
  testing_support::ScopedClock scoped(clock);
  auto started = std::make_shared<platform::Event>(true);
  auto release = std::make_shared<platform::Event>(true);
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto lookupThread = std::make_shared<std::atomic<int64_t>>(0);
  platform::SetDesktopLookupForTesting([=](const std::string&) {
    ++*calls;
    lookupThread->store(platform::CurrentThreadId());
    started->Set();
    release->WaitMs(120000);  // the looping script
    return platform::DesktopLookupResult{{"http://127.0.0.1:1"}, false, ""};
  });
  testing_support::LogCapture log;
  platform::DesktopProxyAnswer first;
  std::thread asker([&] { first = platform::DesktopProxiesFor("http://a.test/file"); });
  ASSERT_TRUE(started->WaitMs(60000));
  clock.Advance(platform::DESKTOP_LOOKUP_DEADLINE_MS - 1);
  EXPECT_FALSE(log.Contains("Proxy lookup timed out"));
  clock.Advance(1);
  asker.join();
  EXPECT_EQ(platform::ProxySource::Environment, first.source);
  ASSERT_EQ(1u, first.routes.size());
  EXPECT_EQ("http://127.0.0.1:3128", first.routes[0].proxy);
  EXPECT_EQ(1u, log.CountContaining(" Proxy lookup timed out after 5 s"));
  // The script that goes on running takes only what the rest of the program leaves.
  EXPECT_EQ(19, ::getpriority(PRIO_PROCESS, static_cast<id_t>(lookupThread->load())));

  const platform::DesktopProxyAnswer later = platform::DesktopProxiesFor("http://b.test/other");
  EXPECT_EQ(platform::ProxySource::Environment, later.source);
  EXPECT_EQ(1, calls->load());
  EXPECT_EQ(1u, log.CountContaining(" Proxy lookup timed out"));
  release->Set();
  platform::SetDesktopLookupForTesting({});
}

// A PAC file whose FindProxyForURL never returns, run by GIO's own PAC runners: GNOME's
// automatic setting (the runner is a service on the session bus) and a "pac+" address
// in http_proxy (libproxy inside the process). The lookup gives up at its deadline with
// its log line, the request goes direct, and nothing of the runner outlives the test:
// the bus and its services are one process group, ended and reaped here.
TEST(DesktopProxy, ALoopingPacFileInGiosOwnRunnersEndsInTheDirectRoute) {
  if (!testing_support::OnPath("dbus-daemon") || !std::filesystem::exists("/usr/libexec/glib-pacrunner") ||
      !std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml"))
    GTEST_SKIP() << "dbus-daemon, GIO's PAC runner or the GNOME proxy schema is missing";
  TestHttpServer pacServer;
  pacServer.Set("/loop.pac", TestResource::Body("function FindProxyForURL(url, host) {\n"
                                                "  for (;;) {}\n  return \"DIRECT\";\n}\n"));
  TestHttpServer server;
  server.Set("/file.bin", TestResource::Body("payload"));
  struct Case {
    const char* name;
    const char* desktop;
    bool gnomeAuto;      // the GNOME setting names the PAC file; otherwise http_proxy does
    const char* runner;  // the process that runs the script, "" when it runs inside the probe
  };
  const Case cases[] = {
      {"GNOME automatic setting", "GNOME", true, "glib-pacrunner"},
      {"pac+ in http_proxy", "XFCE", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir home;
    if (c.gnomeAuto)
      WriteGnomeSettings(home, "[system/proxy]\nmode='auto'\nautoconfig-url='" + pacServer.Url("/loop.pac") +
                                   "'\nignore-hosts=@as []\n");
    testing_support::SessionBus bus;
    ASSERT_TRUE(bus.Start());
    const int pacAsked = pacServer.GetCount("/loop.pac");
    std::string out;
    const int exit = testing_support::RunTool(
        {PROXY_PROBE, server.Url("/file.bin")},
        {bus.Env(), "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
         "SETUP_SETTINGS_DIR=" + (home / "settings").string(), "GSETTINGS_BACKEND=keyfile",
         "XDG_CURRENT_DESKTOP=" + std::string(c.desktop),
         "http_proxy=" + (c.gnomeAuto ? std::string() : "pac+" + pacServer.Url("/loop.pac")),
         "https_proxy=", "no_proxy=", "DISPLAY="},
        &out, 60000);
    EXPECT_EQ(0, exit) << out;
    EXPECT_NE(std::string::npos, out.find(" Proxy lookup timed out after 5 s")) << out;
    EXPECT_NE(std::string::npos, out.find("routes=direct:// \n")) << out;
    EXPECT_NE(std::string::npos, out.find("code=0 status=200 body=7")) << out;
    // The script was fetched, so the runner had it: the lookup ended by its deadline.
    EXPECT_GT(pacServer.GetCount("/loop.pac"), pacAsked);
    if (*c.runner != '\0') {
      // Still in the script after the probe ended: what the bus's end must take down.
      const std::vector<std::string> running = bus.Running();
      EXPECT_NE(running.end(), std::find(running.begin(), running.end(), c.runner));
    }
    EXPECT_TRUE(bus.Stop());
    EXPECT_TRUE(bus.Running().empty());
  }
}

// Each kind of desktop setting sends the request through squid, and squid's access
// log shows it. The PAC file names a proxy that refuses connections first: the next
// answer carries the request.
TEST(DesktopProxy, GnomeManualGnomeAutoAndKdeThroughSquid) {
  if (!DesktopProbesRun()) GTEST_SKIP() << "squid, dbus-run-session or the GNOME proxy schema is missing";
  SquidProxy squid(SquidLogin::None);
  ASSERT_TRUE(squid.Started());
  TestHttpServer pacServer;
  const int refusing = testing_support::UnusedPort();
  pacServer.Set("/proxy.pac", TestResource::Body("function FindProxyForURL(url, host) {\n"
                                                 "  if (host == \"127.0.0.1\") return \"PROXY 127.0.0.1:" +
                                                 std::to_string(refusing) + "; PROXY 127.0.0.1:" +
                                                 std::to_string(squid.Port()) + "\";\n  return \"DIRECT\";\n}\n"));
  const std::vector<DesktopCase> cases = {
      {"GNOME manual",
       [](const testing_support::TempDir& home, int port, const std::string&) {
         WriteGnomeSettings(home,
                            "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/http]\n"
                            "host='127.0.0.1'\nport=" +
                                std::to_string(port) + "\n");
       },
       "GNOME"},
      {"GNOME auto (PAC)",
       [](const testing_support::TempDir& home, int, const std::string& pac) {
         WriteGnomeSettings(home, "[system/proxy]\nmode='auto'\nautoconfig-url='" + pac + "'\nignore-hosts=@as []\n");
       },
       "GNOME"},
      {"KDE kioslaverc",
       [](const testing_support::TempDir& home, int port, const std::string&) {
         home.Write("config/kioslaverc",
                    "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 " + std::to_string(port) + "\n");
       },
       "KDE"},
  };
  int through = 0;
  for (const DesktopCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir home;
    c.setUp(home, squid.Port(), pacServer.Url("/proxy.pac"));
    TestHttpServer server;
    server.Set("/file.bin", TestResource::Body("payload"));
    const std::string out = Probe(home, server.Url("/file.bin"), c.desktop);
    EXPECT_NE(std::string::npos, out.find("code=0 status=200 body=7")) << out;
    EXPECT_NE(std::string::npos, out.find(squid.Url())) << out;
    ++through;
    EXPECT_EQ(through, squid.Count("TCP_MISS/200", through)) << squid.AccessLog();
    EXPECT_EQ(1, squid.Count(server.Url("/file.bin"))) << squid.AccessLog();
  }
}

// GNOME's proxy with its saved login (GIO hands it over inside the proxy's address):
// every request meets squid's 407 first and repeats itself with the login, and the
// engine downloads the whole file, its size taken from the answer, not the 407 page.
TEST(DesktopProxy, GnomeSavedLoginDownloadsThroughSquid) {
  if (!DesktopProbesRun()) GTEST_SKIP() << "squid, dbus-run-session or the GNOME proxy schema is missing";
  SquidProxy squid(SquidLogin::Basic);
  ASSERT_TRUE(squid.Started());
  testing_support::TempDir home;
  WriteGnomeSettings(home,
                     "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/http]\n"
                     "host='127.0.0.1'\nport=" +
                         std::to_string(squid.Port()) + "\nuse-authentication=true\nauthentication-user='" +
                         SquidProxy::USER + "'\nauthentication-password='" + SquidProxy::PASSWORD + "'\n");
  // Larger than one task, so that several ranged requests go through the proxy.
  std::string payload(9 * 1024 * 1024 + 123, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  TestHttpServer server;
  server.Set("/file.bin", TestResource::Body(payload));
  const std::string out = Probe(home, server.Url("/file.bin"), "GNOME", {"--download", (home / "file.bin").string()});
  EXPECT_NE(std::string::npos,
            out.find("result=1 md5=" + CDownLoadImpl::fileMd5(home.Write("expected.bin", payload).string())))
      << out;
  EXPECT_GE(squid.Count("TCP_DENIED/407"), 1) << squid.AccessLog();
  EXPECT_GE(squid.Count("TCP_MISS/206"), 2) << squid.AccessLog();
  EXPECT_EQ(std::string::npos, out.find(SquidProxy::PASSWORD)) << out;
}
