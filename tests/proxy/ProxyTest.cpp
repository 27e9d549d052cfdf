// Requests through a real proxy (squid on loopback): the logins libcurl can answer,
// the user's login asked once for all requests, a refused login, a proxy that
// refuses connections, and the route remembered for the next start.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "HostileProxy.h"
#include "SquidProxy.h"
#include "engine/CDownloadTaskManager.h"
#include "engine/CLibcurlTool.h"
#include "platform/ProxyRoutes.h"
#include "platform/Session.h"
#include "support/LocalServices.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "telemetry/TelemetryWebLogHost.h"
#include "weblog/CurlHttpClient.h"

using platform::ProxyLogin;
using platform::ProxyRoute;
using platform::ProxyRouter;
using platform::ProxyTrouble;
using testing_support::HostileProxy;
using testing_support::SquidLogin;
using testing_support::SquidProxy;
using testing_support::TestHttpServer;
using testing_support::TestResource;

namespace {

const std::string BODY = "the installer's bytes";

// The environment of one test: a private home (no kioslaverc, a private settings
// store), no proxy variables but the ones the test sets, and a desktop session of the
// test's own (its router asks the desktop afresh and knows no login yet).
class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SquidProxy::Available()) GTEST_SKIP() << "squid is not installed";
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY", "XDG_CURRENT_DESKTOP", "GSETTINGS_BACKEND"})
      unsetenv(name);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("SETUP_SETTINGS_DIR", (home_ / "settings").c_str(), 1);
    server_.Set("/file.bin", TestResource::Body(BODY));
    session_ = platform::Session::ForDesktop();
  }
  void TearDown() override { unsetenv("http_proxy"); }

  TransferOptions Options() const {
    TransferOptions options;
    options.session = session_;
    return options;
  }
  // A GET through the session's proxies; body and status out.
  CURLcode Get(const std::string& url, std::string& body, long& status) {
    CLibcurlTool tool(curl_easy_init(), Options());
    const CURLcode code = tool.httpGet(url.c_str(), body);
    curl_easy_getinfo(tool.handle(), CURLINFO_RESPONSE_CODE, &status);
    return code;
  }

  testing_support::TempDir home_;
  TestHttpServer server_;
  std::shared_ptr<platform::Session> session_;
};

// A route list of the test's own, and a memory kept in the test.
struct FixedRoutes {
  std::vector<ProxyRoute> routes;
  std::string stored;
  std::unique_ptr<ProxyRouter> Router() {
    return std::make_unique<ProxyRouter>(
        [this](const std::string&) {
          return platform::DesktopProxyAnswer{routes, platform::ProxySource::Gio};
        },
        ProxyRouter::Memory{[this] { return stored; }, [this](const std::string& p) { stored = p; }});
  }
};

CURLcode GetWith(ProxyRouter& router, const std::string& url, std::string& body) {
  CURL* h = curl_easy_init();
  platform::BoundedText sink(1 << 20);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &platform::BoundedText::Append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  const CURLcode code = router.Perform(h, url, [&] { sink.Clear(); });
  curl_easy_cleanup(h);
  body = sink.text;
  return code;
}

}  // namespace

// Each login kind squid's helpers check, with the login in the proxy's address (the
// password percent-encoded, as an '@' in it must be): the request goes through squid
// under the user's name, and no log line shows the password.
TEST_F(ProxyEnv, EveryLoginKindThroughTheEnvironmentsProxy) {
  for (SquidLogin kind : {SquidLogin::None, SquidLogin::Basic, SquidLogin::Digest, SquidLogin::Ntlm}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SquidProxy squid(kind);
    ASSERT_TRUE(squid.Started());
    TestHttpServer server;
    server.Set("/file.bin", TestResource::Body(BODY));
    setenv("http_proxy", ("http://alice:s3cret%40pass@127.0.0.1:" + std::to_string(squid.Port())).c_str(), 1);
    testing_support::LogCapture log;
    std::string body;
    long status = 0;
    EXPECT_EQ(CURLE_OK, Get(server.Url("/file.bin"), body, status));
    EXPECT_EQ(200, status);
    EXPECT_EQ(BODY, body);
    const std::string line = "TCP_MISS/200";
    EXPECT_GE(squid.Count(server.Url("/file.bin")), 1) << squid.AccessLog();
    EXPECT_EQ(1, squid.Count(line)) << squid.AccessLog();
    // ntlm_fake_auth logs the user with its domain and workstation around it.
    if (kind != SquidLogin::None) EXPECT_EQ(1, squid.Count("alice")) << squid.AccessLog();
    EXPECT_TRUE(log.Contains(" Proxy for " + platform::ServerOf(server.Url("/")) + ": " + squid.Url()));
    EXPECT_EQ(0u, log.CountContaining("s3cret"));
  }
}

// A 407 without a login: the user is asked once for all the requests that meet it;
// a wrong login asks again, a right one lets every request go on.
TEST_F(ProxyEnv, OneBoxForAllRequestsWrongOnceThenRight) {
  SquidProxy squid(SquidLogin::Basic);
  ASSERT_TRUE(squid.Started());
  setenv("http_proxy", squid.Url().c_str(), 1);
  std::mutex m;
  std::vector<bool> asked;
  session_->Proxies().SetLoginPrompt([&](const std::string& proxy, bool retry) -> std::optional<ProxyLogin> {
    std::lock_guard lock(m);
    EXPECT_EQ(squid.Url(), proxy);
    asked.push_back(retry);
    if (asked.size() == 1) return ProxyLogin{SquidProxy::USER, "wrong"};
    return ProxyLogin{SquidProxy::USER, SquidProxy::PASSWORD};
  });
  testing_support::LogCapture log;
  std::vector<std::thread> threads;
  std::atomic<int> fine{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      std::string body;
      long status = 0;
      if (Get(server_.Url("/file.bin"), body, status) == CURLE_OK && status == 200 && body == BODY) ++fine;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(4, fine.load());
  EXPECT_EQ((std::vector<bool>{false, true}), asked);
  EXPECT_EQ(4, squid.Count("TCP_MISS/200 ", 4)) << squid.AccessLog();
  EXPECT_EQ(ProxyTrouble::None, session_->Proxies().Trouble());
  EXPECT_EQ(0u, log.CountContaining(SquidProxy::PASSWORD));
}

// Three wrong logins, then the failure says the login was refused; no fourth box.
// Without anyone to ask (automatic mode) there is no box at all. A new attempt may
// ask again.
TEST_F(ProxyEnv, RefusedLoginEndsWithItsCause) {
  SquidProxy squid(SquidLogin::Digest);
  ASSERT_TRUE(squid.Started());
  setenv("http_proxy", squid.Url().c_str(), 1);
  int asked = 0;
  session_->Proxies().SetLoginPrompt([&](const std::string&, bool) -> std::optional<ProxyLogin> {
    ++asked;
    return ProxyLogin{SquidProxy::USER, "wrong"};
  });
  std::string body;
  long status = 0;
  Get(server_.Url("/file.bin"), body, status);
  EXPECT_EQ(407, status);
  EXPECT_EQ(ProxyRouter::MAX_LOGIN_PROMPTS, asked);
  EXPECT_EQ(ProxyTrouble::LoginRefused, session_->Proxies().Trouble());
  Get(server_.Url("/file.bin"), body, status);
  EXPECT_EQ(ProxyRouter::MAX_LOGIN_PROMPTS, asked);

  session_->Proxies().ResetTrouble();
  session_->Proxies().SetLoginPrompt({});
  EXPECT_EQ(ProxyTrouble::None, session_->Proxies().Trouble());
  Get(server_.Url("/file.bin"), body, status);
  EXPECT_EQ(407, status);
  EXPECT_EQ(ProxyTrouble::LoginRefused, session_->Proxies().Trouble());
  EXPECT_EQ(0, squid.Count("TCP_MISS/200", 0));
}

// Automatic mode, where nobody can be asked for a login: the proxy's refusal ends the
// attempt's size probes at once (the pause between attempts then applies) instead of
// asking the proxy again and again.
TEST_F(ProxyEnv, ARefusedLoginWithNobodyToAskEndsTheAttemptsProbesAtOnce) {
  SquidProxy squid(SquidLogin::Basic);
  ASSERT_TRUE(squid.Started());
  setenv("http_proxy", squid.Url().c_str(), 1);
  testing_support::ManualClock clock;
  session_ = platform::Session::ForDesktop(&clock);
  DownloadContext context;
  context.transfer.session = session_;
  const std::string out = (home_ / "file.bin").string();
  CDownloadTaskManager tasks(server_.Url("/file.bin"), out, out + ".xml", context);
  testing_support::LogCapture log;
  EXPECT_EQ(EC_GET_SIZE_FAILED, tasks.generateDownloadTask("Download"));
  EXPECT_EQ(ProxyTrouble::LoginRefused, session_->Proxies().Trouble());
  EXPECT_TRUE(log.Contains(" proxy login refused, no further size probe in this attempt"));
  // The header probe and its first-byte retry, once each (libcurl's authentication may
  // ask twice per request); ten probes would be forty refusals.
  EXPECT_LE(squid.Count("TCP_DENIED/407", 2), 4) << squid.AccessLog();
  EXPECT_TRUE(tasks.allTasks().empty());
}

// The answers in order: a proxy that refuses connections is skipped for the rest of
// the run and the next answer carries the request; the one that worked is
// remembered and goes first at the next start.
TEST_F(ProxyEnv, RefusingProxySkippedNextAnswerUsedAndRemembered) {
  SquidProxy squid(SquidLogin::None);
  ASSERT_TRUE(squid.Started());
  const std::string refusing = "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort());
  FixedRoutes fixed;
  fixed.routes = {platform::RouteFromAddress(refusing), platform::RouteFromAddress(squid.Url()),
                  ProxyRoute{platform::DIRECT_ROUTE}};
  {
    auto router = fixed.Router();
    testing_support::LogCapture log;
    std::string body;
    EXPECT_EQ(CURLE_OK, GetWith(*router, server_.Url("/file.bin"), body));
    EXPECT_EQ(BODY, body);
    EXPECT_EQ(CURLE_OK, GetWith(*router, server_.Url("/file.bin"), body));
    EXPECT_TRUE(router->Unreachable(refusing));
    EXPECT_EQ(1u, log.CountContaining(" Proxy unreachable (7), skipped for this run: " + refusing));
    EXPECT_EQ(2, squid.Count("TCP_MISS/200", 2));
    EXPECT_EQ(squid.Url(), fixed.stored);
  }
  auto next = fixed.Router();
  const std::vector<ProxyRoute> routes = next->RoutesFor(server_.Url("/file.bin"));
  ASSERT_EQ(3u, routes.size());
  EXPECT_EQ(squid.Url(), routes[0].proxy);
  EXPECT_EQ(refusing, routes[1].proxy);
}

// Every proxy refuses and no direct answer is offered: the request fails with the
// proxies as its cause, at once for the requests that follow.
TEST_F(ProxyEnv, EveryProxyRefusingIsProxyUnreachable) {
  FixedRoutes fixed;
  for (int i = 0; i < 2; ++i)
    fixed.routes.push_back(platform::RouteFromAddress("127.0.0.1:" + std::to_string(testing_support::UnusedPort())));
  auto router = fixed.Router();
  std::string body;
  EXPECT_EQ(CURLE_COULDNT_CONNECT, GetWith(*router, server_.Url("/file.bin"), body));
  EXPECT_EQ(ProxyTrouble::Unreachable, router->Trouble());
  EXPECT_EQ(0, server_.GetCount("/file.bin"));
  EXPECT_TRUE(fixed.stored.empty());
}

// A proxy that fails before it sent a status line (a banner of another protocol, a
// reply that is no HTTP, a connection closed or reset without a word) is that proxy
// failing: it is skipped for the run and the direct route carries the request.
TEST_F(ProxyEnv, AProxyThatFailsBeforeAnyStatusLineGivesWayToTheNextRoute) {
  struct Case {
    const char* name;
    HostileProxy::Kind kind;
  } cases[] = {{"banner", HostileProxy::Kind::Banner},
               {"no HTTP", HostileProxy::Kind::NoHttp},
               {"closed", HostileProxy::Kind::CloseAtOnce},
               {"reset", HostileProxy::Kind::Reset}};
  for (const Case& c : cases) {
    HostileProxy bad(c.kind);
    FixedRoutes fixed;
    fixed.routes = {platform::RouteFromAddress(bad.Url()), ProxyRoute{platform::DIRECT_ROUTE}};
    auto router = fixed.Router();
    testing_support::LogCapture log;
    std::string body;
    EXPECT_EQ(CURLE_OK, GetWith(*router, server_.Url("/file.bin"), body)) << c.name;
    EXPECT_EQ(BODY, body) << c.name;
    EXPECT_TRUE(router->Unreachable(bad.Url())) << c.name;
    EXPECT_EQ(1u, log.CountContaining("skipped for this run: " + bad.Url())) << c.name;
    EXPECT_EQ(ProxyTrouble::None, router->Trouble()) << c.name;
    // The next request goes direct at once.
    const int met = bad.Connections();
    EXPECT_EQ(CURLE_OK, GetWith(*router, server_.Url("/file.bin"), body)) << c.name;
    EXPECT_EQ(met, bad.Connections()) << c.name;
  }
}

// Proxies that never take the connection, listed by the dozen before the direct route:
// only the first few are tried, each for its short connect limit, and the direct route
// (kept last) serves. A list cut short keeps a direct route where it stood.
TEST_F(ProxyEnv, BlackHoledProxiesCostAFewShortConnectsThenTheDirectRouteServes) {
  std::vector<std::unique_ptr<HostileProxy>> holes;
  FixedRoutes fixed;
  for (int i = 0; i < 12; ++i) {
    holes.push_back(std::make_unique<HostileProxy>(HostileProxy::Kind::BlackHole));
    fixed.routes.push_back(platform::RouteFromAddress(holes.back()->Url()));
  }
  fixed.routes.push_back(ProxyRoute{platform::DIRECT_ROUTE});
  auto router = fixed.Router();
  router->SetProxyConnectTimeoutMs(200);
  testing_support::LogCapture log;
  std::string body;
  EXPECT_EQ(CURLE_OK, GetWith(*router, server_.Url("/file.bin"), body));
  EXPECT_EQ(BODY, body);
  EXPECT_EQ(platform::MAX_ROUTES_PER_HOST - 1, log.CountContaining(" Proxy unreachable (28), skipped for this run"));
  EXPECT_EQ(1u, log.CountContaining(" Proxy routes limited to 5 of 13"));
  const std::vector<ProxyRoute> routes = router->RoutesFor(server_.Url("/file.bin"));
  ASSERT_EQ(platform::MAX_ROUTES_PER_HOST, routes.size());
  EXPECT_TRUE(routes.back().Direct());
  for (size_t i = 0; i + 1 < routes.size(); ++i) EXPECT_EQ(holes[i]->Url(), routes[i].proxy);

  FixedRoutes early;
  early.routes = {fixed.routes[0], ProxyRoute{platform::DIRECT_ROUTE}};
  for (int i = 1; i < 12; ++i) early.routes.push_back(fixed.routes[static_cast<size_t>(i)]);
  const std::vector<ProxyRoute> kept = early.Router()->RoutesFor(server_.Url("/file.bin"));
  ASSERT_EQ(platform::MAX_ROUTES_PER_HOST, kept.size());
  EXPECT_TRUE(kept[1].Direct());
  EXPECT_FALSE(kept.back().Direct());
}

// The ranged transfer, the header probe and the report post meet the login too.
TEST_F(ProxyEnv, EveryKindOfRequestAnswersTheLogin) {
  SquidProxy squid(SquidLogin::Basic);
  ASSERT_TRUE(squid.Started());
  setenv("http_proxy", ("http://alice:s3cret%40pass@127.0.0.1:" + std::to_string(squid.Port())).c_str(), 1);
  CLibcurlTool tool(curl_easy_init(), Options());
  std::string headers;
  long status = 0;
  EXPECT_EQ(CURLE_OK, tool.httpGet(server_.Url("/file.bin").c_str(), headers, status));
  EXPECT_EQ(200, status);
  std::string response;
  server_.Set("/post", TestResource::Body("ok"));
  EXPECT_EQ(CURLE_OK, tool.HttpPost(server_.Url("/post"), "a=b", response));
  EXPECT_EQ("ok", response);
  EXPECT_EQ(2, squid.Count(" alice ", 2)) << squid.AccessLog();
}

// The reporting library's client (analytics, product data reports) asks the session's
// proxies through its host: the login the user gives in the box serves it too.
TEST_F(ProxyEnv, AnalyticsClientGoesThroughTheProgramsProxy) {
  SquidProxy squid(SquidLogin::Basic);
  ASSERT_TRUE(squid.Started());
  setenv("http_proxy", squid.Url().c_str(), 1);
  int asked = 0;
  session_->Proxies().SetLoginPrompt([&](const std::string&, bool) -> std::optional<ProxyLogin> {
    ++asked;
    return ProxyLogin{SquidProxy::USER, SquidProxy::PASSWORD};
  });
  TelemetryWebLogHost host(session_);
  weblog::SetHost(&host);
  server_.Set("/g/collect", TestResource::Body(""));
  CurlHttpClient client;
  EXPECT_EQ(CURLE_OK, client.Post(server_.Url("/g/collect"), "Content-Type: application/json", "{}"));
  weblog::SetHost(nullptr);
  EXPECT_EQ(200, client.GetResponseCode());
  EXPECT_EQ(1, asked);
  EXPECT_EQ(1, squid.Count(" alice ")) << squid.AccessLog();
}

// Sessions keep their networks apart: a proxy one session found unreachable is still
// tried by another. A run's session (the same network with a stop token of its own)
// shares what its session learnt, and a stop request ends the run's transfers only.
TEST(Session, ARunSharesItsSessionsNetworkAndStopsAlone) {
  TestHttpServer server;
  server.Set("/file.bin", TestResource::Body(BODY));
  const std::string refusing = "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort());
  FixedRoutes fixed, other;
  fixed.routes = other.routes = {platform::RouteFromAddress(refusing), ProxyRoute{platform::DIRECT_ROUTE}};
  using platform::Session;
  auto base = std::make_shared<Session>(Session::Parts{std::shared_ptr<ProxyRouter>(fixed.Router())});
  auto apart = std::make_shared<Session>(Session::Parts{std::shared_ptr<ProxyRouter>(other.Router())});
  auto run = base->WithStop(std::make_shared<std::atomic<bool>>(false));
  auto get = [&](const std::shared_ptr<Session>& session) {
    TransferOptions options;
    options.session = session;
    CLibcurlTool tool(curl_easy_init(), options);
    std::string body;
    return tool.httpGet(server.Url("/file.bin").c_str(), body);
  };

  EXPECT_EQ(CURLE_OK, get(run));
  EXPECT_TRUE(base->Proxies().Unreachable(refusing));
  EXPECT_FALSE(apart->Proxies().Unreachable(refusing));

  run->RequestStop();
  EXPECT_TRUE(run->StopRequested());
  EXPECT_FALSE(base->StopRequested());
  EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, get(run));
  EXPECT_EQ(CURLE_OK, get(base));
  EXPECT_EQ(CURLE_OK, get(apart));
  EXPECT_TRUE(apart->Proxies().Unreachable(refusing));
}
