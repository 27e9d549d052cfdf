/*
 * Creating the object registers it through platform::SetTelemetry, and destroying it registers
 * null instead. In between, report calls become RecordedEvent entries, while the cache, log path
 * and downloader setters just keep the value for their getters. Tests then look at the entries
 * through Events, Ga4Lines or HasGa4, and can call Clear between steps.
 */
#pragma once
// A telemetry sink that records every call, for tests of the layers that report events.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/TelemetrySink.h"

namespace testing_support {

// An aggregate that is filled by position in the .cpp file: reordering or inserting members
// changes what those initialisers mean.
struct RecordedEvent {
  std::string kind;  // "ga4", "funnel", "funnelEx", "error"
  std::string category, action, label;
  std::string eventType, coreFuncName;
  int funcStep = 0;
  std::map<std::string, std::string> extra;
  bool wait = false, kit = false;
};

class RecordingTelemetry final : public platform::ITelemetrySink {
 public:
  // Registration runs in the body, after the mutex and containers have been built, so an early
  // call finds them ready.
  RecordingTelemetry() { platform::SetTelemetry(this); }
  // Unregisters before the members are destroyed. An earlier sink is not remembered, so none comes
  // back here.
  ~RecordingTelemetry() override { platform::SetTelemetry(nullptr); }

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

  std::vector<RecordedEvent> Events() const;
  // "category/action/label" of every four-argument event, in order.
  std::vector<std::string> Ga4Lines() const;
  bool HasGa4(const std::string& category, const std::string& action, const std::string& label) const;
  void Clear();

 private:
  void Add(RecordedEvent event);
  // Mutable so that the const reader Events can lock it.
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::map<std::string, int64_t> cache_;
  std::string logFilePath_;
  int downloaderConfig_ = 0;
};

}  // namespace testing_support
