#pragma once
// The program's side of the reporting library: its endpoints, its settings store for
// the reporting identity, its clock and its folder.
#include "weblog/IWebLog.h"

class TelemetryWebLogHost : public weblog::DefaultHost {
 public:
  // Where the identity is kept (the registry key of the reporting library).
  static constexpr const char* IDENTITY_KEY = "SOFTWARE\\GuidGuidold";

  std::string Endpoint(const std::string& name) override;
  bool ReadIdentity(std::string& guid, std::string& userId) override;
  bool WriteIdentity(const std::string& guid, const std::string& userId) override;
  int64_t TickMs() override;
  std::chrono::system_clock::time_point Now() override;
  std::filesystem::path ModuleDir() override;
  // Through the program's proxies, as every other request.
  CURLcode PerformRequest(CURL* handle, const std::string& url, const std::function<void()>& restart) override;
};

// Installs one process-wide TelemetryWebLogHost into the library (idempotent).
void InstallTelemetryWebLogHost();
