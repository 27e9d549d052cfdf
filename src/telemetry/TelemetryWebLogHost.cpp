#include "telemetry/TelemetryWebLogHost.h"

#include <mutex>

#include "platform/Endpoints.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

using platform::Hive;
using platform::SettingsStore;

std::string TelemetryWebLogHost::Endpoint(const std::string& name) { return platform::Endpoint(name); }

bool TelemetryWebLogHost::ReadIdentity(std::string& guid, std::string& userId) {
  const auto storedGuid = SettingsStore::ReadString(Hive::LocalMachine, IDENTITY_KEY, "guid");
  const auto storedUser = SettingsStore::ReadString(Hive::LocalMachine, IDENTITY_KEY, "user_id");
  // Each value found is copied even when the other is missing, and a missing one leaves the
  // caller's string as it was. Only both together count as success.
  if (storedGuid) guid = *storedGuid;
  if (storedUser) userId = *storedUser;
  return storedGuid && storedUser;
}

bool TelemetryWebLogHost::WriteIdentity(const std::string& guid, const std::string& userId) {
  // The first result is kept aside so that the user id is written even when the guid could not be.
  const bool guidWritten = SettingsStore::WriteString(Hive::LocalMachine, IDENTITY_KEY, "guid", guid);
  return SettingsStore::WriteString(Hive::LocalMachine, IDENTITY_KEY, "user_id", userId) && guidWritten;
}

int64_t TelemetryWebLogHost::TickMs() { return Session()->Clock().TickMs(); }
std::chrono::system_clock::time_point TelemetryWebLogHost::Now() { return Session()->Clock().Now(); }
std::filesystem::path TelemetryWebLogHost::ModuleDir() { return platform::ModuleDir(); }
CURLcode TelemetryWebLogHost::PerformRequest(CURL* handle, const std::string& url,
                                             const std::function<void()>& restart) {
  return Session()->Perform(handle, url, restart);
}

CURLcode TelemetryWebLogHost::UseCertificates(CURL* handle) { return Session()->UseCertificates(handle); }

void InstallTelemetryWebLogHost() {
  // Static, because the library keeps using the pointer after this function returns.
  static TelemetryWebLogHost host;
  static std::once_flag once;
  std::call_once(once, [] { weblog::SetHost(&host); });
}
