#include "platform/DesktopOpen.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

#include "platform/Logging.h"
#include "platform/Process.h"

namespace platform {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* OPEN_URI = "org.freedesktop.portal.OpenURI";
// The call only hands the address over (the portal answers later, by a signal, once the
// program is chosen): a portal that does not answer within this is taken as absent.
constexpr int PORTAL_CALL_LIMIT_MS = 5000;

std::mutex g_tokenMutex;
bool g_tokenRead = false;
std::string g_token;

void ReadTokenLocked() {
  if (g_tokenRead) return;
  g_tokenRead = true;
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      g_token = value;
      return;
    }
  }
}

// OpenURI on a private connection to the session bus of this moment (the address in
// the environment, not a bus cached from an earlier call).
bool OpenWithPortal(const std::string& uri, const std::string& token) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    LOG(INFO) << " open " << uri << ": no session bus for the desktop portal";
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) {
    LOG(INFO) << " open " << uri << ": session bus not reached: " << (error ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  if (!token.empty()) g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(token.c_str()));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, PORTAL_NAME, PORTAL_PATH, OPEN_URI, "OpenURI", g_variant_new("(ssa{sv})", "", uri.c_str(), &options),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, PORTAL_CALL_LIMIT_MS, nullptr, &error);
  const bool ok = reply != nullptr;
  if (reply) g_variant_unref(reply);
  else LOG(INFO) << " open " << uri << ": desktop portal: " << (error ? error->message : "no answer");
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return ok;
}

bool OpenWithProgram(const std::vector<std::string>& argv, const std::string& uri) {
  SpawnRequest request{argv, {}};
  request.extraEnv = ActivationEnvironment();
  SpawnResult r = Launch(request);
  if (r.error != 0) {
    LOG(INFO) << " open " << uri << ": " << argv[0] << " not started, error " << r.error;
    return false;
  }
  r.child.Detach();
  return true;
}

}  // namespace

void CaptureActivationToken() {
  std::lock_guard lock(g_tokenMutex);
  ReadTokenLocked();
}

std::string ActivationToken() {
  std::lock_guard lock(g_tokenMutex);
  ReadTokenLocked();
  return g_token;
}

void SetActivationToken(const std::string& token) {
  std::lock_guard lock(g_tokenMutex);
  g_tokenRead = true;
  g_token = token;
}

std::vector<std::string> ActivationEnvironment() {
  const std::string token = ActivationToken();
  if (token.empty()) return {};
  return {"XDG_ACTIVATION_TOKEN=" + token, "DESKTOP_STARTUP_ID=" + token};
}

const char* OpenedByName(OpenedBy way) {
  switch (way) {
    case OpenedBy::PORTAL: return "the desktop portal";
    case OpenedBy::XDG_OPEN: return "xdg-open";
    case OpenedBy::GIO: return "gio open";
    case OpenedBy::NONE: break;
  }
  return "nothing";
}

OpenedBy OpenUri(const std::string& uri) {
  OpenedBy way = OpenedBy::NONE;
  if (OpenWithPortal(uri, ActivationToken())) way = OpenedBy::PORTAL;
  else if (OpenWithProgram({"xdg-open", uri}, uri)) way = OpenedBy::XDG_OPEN;
  else if (OpenWithProgram({"gio", "open", uri}, uri)) way = OpenedBy::GIO;
  if (way == OpenedBy::NONE) LOG(INFO) << " open " << uri << ": no way to open it on this desktop";
  else LOG(INFO) << " open " << uri << ": handed to " << OpenedByName(way);
  return way;
}

}  // namespace platform
