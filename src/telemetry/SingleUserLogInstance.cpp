// The program's telemetry environment: the local settings file, the system services,
// the endpoints and the reporting library with the program's host.
#include <filesystem>

#include "platform/Endpoints.h"
#include "platform/LocalSettings.h"
#include "platform/Paths.h"
#include "services/FuntionImpl.h"
#include "telemetry/SingleUserLog.h"
#include "telemetry/SystemLanguage.h"
#include "telemetry/TelemetryWebLogHost.h"
#include "weblog/IWebLog.h"

namespace {

class PlatformTelemetryEnvironment final : public ITelemetryEnvironment {
 public:
  bool AutoRun() override { return platform::ReadLocalFlag("AutoRun"); }
  std::string ModuleFileName() override { return platform::ModulePath().filename().string(); }
  std::string ToolsVersion() override { return FuntionImpl::GetFileVersionText(platform::ModulePath().string()); }
  std::string OSVersion() override {
    // Needed only as an output argument; the text is what gets used.
    float version = 0;
    return FuntionImpl::GetOSVersion(version);
  }
  bool IsWow64() override { return FuntionImpl::IsWow64(); }
  std::string SystemLanguageName() override { return GetSystemLanguageName(); }
  std::string ChannelType(int siteId) override { return FuntionImpl::GetChannelType(siteId); }
  std::string ChannelName(int siteId, const std::string& text) override {
    return FuntionImpl::GetChannelName(siteId, text);
  }
  std::string MeasurementId() override { return platform::Endpoint("ga4_measurement_id"); }
  IWebLog* CreateWebLog() override {
    // The host goes in before the object is created, so the library already has the program's
    // endpoints, settings and clock when it makes one.
    InstallTelemetryWebLogHost();
    return CreateExportObj();
  }
  // The object goes back to the library that created it instead of being deleted here.
  void DestroyWebLog(IWebLog* log) override { DestroyExportObj(log); }
};

}  // namespace

std::shared_ptr<ITelemetryEnvironment> MakePlatformTelemetryEnvironment() {
  return std::make_shared<PlatformTelemetryEnvironment>();
}

CSingleUserLog& CSingleUserLog::GetInstance() {
  // Built once, on the first call, even if several threads arrive together. It is destroyed at
  // normal process exit, where its destructor may wait for the sender up to the exit limit.
  static CSingleUserLog instance(MakePlatformTelemetryEnvironment());
  return instance;
}
