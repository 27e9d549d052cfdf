/*
 * Builds the sessions that requests run through and keeps the one the whole program shares. The
 * constructor fills in a missing proxy router and stop token, so the accessors dereference both
 * without a check. ProgramSession and SetProgramSession reach the shared pointer under one mutex.
 */
#include "platform/Session.h"

#include <mutex>

#include "castore/CurlCaStore.h"
#include "platform/Logging.h"
#include "platform/SettingsStore.h"

namespace platform {
namespace {

std::mutex g_programMutex;
std::shared_ptr<Session> g_program;

}  // namespace

Session::Session(Parts parts) : parts_(std::move(parts)) {
  if (!parts_.proxies)
    parts_.proxies = std::make_shared<ProxyRouter>(
        [](const std::string&) {
          // Whatever the URL, the only route offered is the direct one, and the empty Memory has
          // no functions to load or save a route.
          return DesktopProxyAnswer{{ProxyRoute{DIRECT_ROUTE}}, ProxySource::None};
        },
        ProxyRouter::Memory{});
  if (!parts_.stop) parts_.stop = std::make_shared<std::atomic<bool>>(false);
}

std::shared_ptr<Session> Session::ForDesktop(IClock* clock, ITelemetrySink* telemetry) {
  auto router = std::make_shared<ProxyRouter>(
      &DesktopProxiesFor,
      ProxyRouter::Memory{
          [] { return SettingsStore::ReadString(Hive::CurrentUser, PROXY_KEY, PROXY_VALUE).value_or(std::string()); },
          [](const std::string& proxy) {
            SettingsStore::WriteString(Hive::CurrentUser, PROXY_KEY, PROXY_VALUE, proxy);
          },
      });
  // The machine's store is looked up once per process; its discovery is logged then.
  const castore::Store& store = castore::System([](const std::string& line) { LOG(INFO) << line; });
  // The null stop token makes the constructor create a fresh, unraised one.
  return std::make_shared<Session>(Parts{std::move(router), store, clock, telemetry, nullptr});
}

std::shared_ptr<Session> Session::WithStop(std::shared_ptr<std::atomic<bool>> stop) const {
  // The copy shares the router, so both sessions use the same proxy state; a null `stop` gets a
  // new token.
  Parts parts = parts_;
  parts.stop = std::move(stop);
  return std::make_shared<Session>(std::move(parts));
}

CURLcode Session::UseCertificates(CURL* handle) const { return castore::UseSystemStore(handle, parts_.certificates); }

std::shared_ptr<Session> ProgramSession() {
  std::lock_guard lock(g_programMutex);
  // Runs with the mutex held, so nothing ForDesktop calls may come back to ProgramSession.
  if (!g_program) g_program = Session::ForDesktop();
  return g_program;
}

void SetProgramSession(std::shared_ptr<Session> session) {
  std::lock_guard lock(g_programMutex);
  // Holders of the earlier session keep it alive through their own pointers.
  g_program = std::move(session);
}

}  // namespace platform
