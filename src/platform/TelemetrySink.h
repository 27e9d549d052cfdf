#pragma once
// The seam through which every layer reports analytics events. Start-up installs
// the real event queue (CSingleUserLog); until then, and in tests that do not
// install a recorder, events go to a sink that accepts and drops them.
#include <cstdint>
#include <map>
#include <string>

namespace platform {

// What the funnel documents read from the main window: the product configuration's
// "Software_version" and the analytics code of the current interface language.
class ITelemetryWindow {
 public:
  virtual ~ITelemetryWindow() = default;
  virtual std::string ProductVersion() = 0;
  virtual std::string InterfaceLanguageCode() = 0;
};

class ITelemetrySink {
 public:
  virtual ~ITelemetrySink() = default;

  virtual int AddUserLog(const char* category, const char* action, const char* label, bool bWait) = 0;
  virtual int AddUserLog_funnel(const std::string& eventType, const std::string& coreFuncName, int funcStep,
                                const std::string& category, const std::string& action, const std::string& label,
                                bool bWait, bool bKit) = 0;
  virtual int AddUserLog_funnelEx(const std::string& category, const std::string& action,
                                  const std::map<std::string, std::string>& extra, bool bWait, bool bKit) = 0;
  virtual int AddErrorEvent(bool bWait, bool bKit, const std::string& category, const std::string& action,
                            const std::string& key, const std::string& value) = 0;

  // Per-URL size cache of the size probe.
  virtual int SetCachedValue(const std::string& key, int64_t value) = 0;
  virtual int64_t GetCachedValue(const std::string& key) = 0;

  // Values other parts park on the queue object.
  virtual void SetLogFilePath(const std::string& path) = 0;
  virtual std::string GetLogFilePath() = 0;
  virtual void SetDownloaderConfig(int value) = 0;
  virtual int GetDownloaderConfig() = 0;

  // The main window registers itself when it is created (nullptr when it goes away).
  virtual void SetMainWindow(ITelemetryWindow* window) {}
};

// The process's sink.
ITelemetrySink& Telemetry();
// Installs a sink (nullptr restores the dropping sink). Call before other threads report.
void SetTelemetry(ITelemetrySink* sink);

}  // namespace platform
