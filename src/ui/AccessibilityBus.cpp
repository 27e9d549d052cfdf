// Whether anyone listens (the AT-SPI bus), the bridge's start, and the GLib main
// context driven by the message loop's wait.
#include <atk-bridge.h>
#include <atk/atk.h>
#include <dbus/dbus.h>

#include <cstdlib>
#include <string_view>

#include "platform/Logging.h"
#include "ui/Accessibility.h"
#include "ui/AccessibilityNode.h"

namespace ui::accessibility {
namespace detail {

// the session bus (asked without starting it).
bool BusListened() {
  const char* noBridge = std::getenv("NO_AT_BRIDGE");
  if (noBridge && std::string_view(noBridge) == "1") return false;
  const char* forced = std::getenv("SETUP_ACCESSIBILITY");
  if (forced && std::string_view(forced) == "0") return false;
  if (forced && std::string_view(forced) == "1") return true;
  const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
  if (address && *address) return true;
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return false;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* conn = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (!conn) {
    dbus_error_free(&err);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(conn, FALSE);
  bool owned = dbus_bus_name_has_owner(conn, "org.a11y.Bus", &err);
  dbus_error_free(&err);
  dbus_connection_close(conn);
  dbus_connection_unref(conn);
  return owned;
}
}  // namespace detail

using namespace detail;

bool IsActive() { return S().bridge; }

void StartIfListened() {
  State& s = S();
  if (s.tried) return;
  s.tried = true;
  if (!BusListened()) return;
  StartCore();
  // The bridge runs its D-Bus connection on the default main context, which this thread
  // owns from now on (the loop drives it).
  g_main_context_acquire(g_main_context_default());
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    LOG(WARNING) << " Accessibility: the AT-SPI bridge did not start";
    return;
  }
  s.bridge = true;
  LOG(INFO) << " Accessibility: windows exposed to AT-SPI";
  Sync();
}

void PrepareWait(std::vector<pollfd>& fds, int64_t& timeoutMs) {
  State& s = S();
  if (!s.bridge) return;
  GMainContext* ctx = g_main_context_default();
  g_main_context_prepare(ctx, &s.maxPriority);
  gint timeout = -1;
  s.gfds.resize(8);
  gint n;
  while ((n = g_main_context_query(ctx, s.maxPriority, &timeout, s.gfds.data(), static_cast<gint>(s.gfds.size()))) >
         static_cast<gint>(s.gfds.size()))
    s.gfds.resize(static_cast<size_t>(n));
  s.gfds.resize(static_cast<size_t>(n));
  s.prepared = true;
  for (const GPollFD& g : s.gfds) fds.push_back(pollfd{g.fd, static_cast<short>(g.events), 0});
  if (timeout >= 0 && (timeoutMs < 0 || timeout < timeoutMs)) timeoutMs = timeout;
}

void FinishWait(const std::vector<pollfd>& fds) {
  State& s = S();
  if (!s.prepared) return;
  s.prepared = false;
  for (size_t i = 0; i < s.gfds.size() && i < fds.size(); ++i) s.gfds[i].revents = static_cast<gushort>(fds[i].revents);
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_check(ctx, s.maxPriority, s.gfds.data(), static_cast<gint>(s.gfds.size())))
    g_main_context_dispatch(ctx);
}

void DispatchReady() {
  if (!S().bridge) return;
  GMainContext* ctx = g_main_context_default();
  for (int i = 0; i < 100 && g_main_context_iteration(ctx, FALSE); ++i) {}
}

}  // namespace ui::accessibility
