#pragma once
// The seam through which every layer reports analytics events. Start-up installs
// the real event queue (CSingleUserLog); until then, and in tests that do not
// install a recorder, events go to a sink that accepts and drops them.
#include <cstdint>
#include <map>
#include <string>

namespace platform {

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
};

// The process's sink.
ITelemetrySink& Telemetry();
// Installs a sink (nullptr restores the dropping sink). Call before other threads report.
void SetTelemetry(ITelemetrySink* sink);

}  // namespace platform
