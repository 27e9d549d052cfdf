#pragma once
// The event queue keeps the log file path and the downloader configuration that the
// crash handler needs. The handler cannot ask the queue at crash time (that takes
// locks), so this sink stands in front of the queue and hands every new value to the
// handler as it is set.
#include "platform/TelemetrySink.h"

namespace crash {

class CrashContextSink final : public platform::ITelemetrySink {
 public:
  explicit CrashContextSink(platform::ITelemetrySink& inner) : inner_(inner) {}

  int AddUserLog(const char* category, const char* action, const char* label, bool bWait) override;
  int AddUserLog_funnel(const std::string& eventType, const std::string& coreFuncName, int funcStep,
                        const std::string& category, const std::string& action, const std::string& label, bool bWait,
                        bool bKit) override;
  int AddUserLog_funnelEx(const std::string& category, const std::string& action,
                          const std::map<std::string, std::string>& extra, bool bWait, bool bKit) override;
  int AddErrorEvent(bool bWait, bool bKit, const std::string& category, const std::string& action,
                    const std::string& key, const std::string& value) override;
  int SetCachedValue(const std::string& key, int64_t value) override;
  int64_t GetCachedValue(const std::string& key) override;
  void SetLogFilePath(const std::string& path) override;
  std::string GetLogFilePath() override;
  void SetDownloaderConfig(int value) override;
  int GetDownloaderConfig() override;
  void SetMainWindow(platform::ITelemetryWindow* window) override;

 private:
  platform::ITelemetrySink& inner_;
};

}  // namespace crash
