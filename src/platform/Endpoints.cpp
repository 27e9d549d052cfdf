#include "platform/Endpoints.h"

#include <map>
#include <mutex>

#include "platform/LocalSettings.h"
#include "platform/Logging.h"
#include "platform/SkinArchive.h"

namespace platform {

namespace {
std::mutex g_mutex;
bool g_defaultsLoaded = false;
IniSection g_defaults;
std::map<std::string, std::string, std::less<>> g_overrides;

void LoadDefaultsLocked() {
  g_defaults.clear();
  g_defaultsLoaded = true;
  auto text = SkinArchive::Instance().ReadFile("configure/endpoints.ini");
  if (!text) {
    LOG(INFO) << " endpoints: configure/endpoints.ini is missing from the skin archive";
    return;
  }
  g_defaults = ParseIniSection(*text, "Endpoints");
}
}  // namespace

std::string Endpoint(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (auto it = g_overrides.find(name); it != g_overrides.end()) return it->second;
  IniSection local = LocalSettingsSection("Endpoints");
  std::string key(name);
  if (auto it = local.find(key); it != local.end()) return it->second;
  if (!g_defaultsLoaded) LoadDefaultsLocked();
  if (auto it = g_defaults.find(key); it != g_defaults.end()) return it->second;
  return {};
}

void LoadEndpointDefaults() {
  std::lock_guard<std::mutex> lock(g_mutex);
  LoadDefaultsLocked();
}

void OverrideEndpoint(std::string_view name, std::string value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (value.empty()) {
    if (auto it = g_overrides.find(name); it != g_overrides.end()) g_overrides.erase(it);
  } else {
    g_overrides[std::string(name)] = std::move(value);
  }
}

}  // namespace platform
