#pragma once
// The program's side of the reporting library: its endpoints, its settings store for
// the reporting identity, its session (clock, proxies, certificate store) and its folder.
#include <memory>

#include "platform/Session.h"
#include "weblog/IWebLog.h"

class TelemetryWebLogHost : public weblog::DefaultHost {
 public:
  // Empty: the program's session, as it is at each request.
  explicit TelemetryWebLogHost(std::shared_ptr<platform::Session> session = {}) : session_(std::move(session)) {}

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
  CURLcode UseCertificates(CURL* handle) override;

 private:
  std::shared_ptr<platform::Session> Session() const { return platform::SessionOr(session_); }
  std::shared_ptr<platform::Session> session_;
};

// Installs one process-wide TelemetryWebLogHost on the program's session into the
// library (idempotent).
void InstallTelemetryWebLogHost();
