/*
 * Turns the four kinds of report call into RecordedEvent values and appends them, in arrival
 * order, to one list. A single mutex guards that list as well as the value cache, the log path and
 * the downloader setting, so threads may report while a test reads. Readers get copies: Ga4Lines
 * filters the copy that Events returns, and HasGa4 searches those lines.
 */
#include "support/RecordingTelemetry.h"

namespace testing_support {

// Takes the lock itself, and the mutex is not recursive, so no caller may hold mutex_ here.
void RecordingTelemetry::Add(RecordedEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

int RecordingTelemetry::AddUserLog(const char* category, const char* action, const char* label, bool bWait) {
  RecordedEvent e;
  e.kind = "ga4";
  // A null pointer is stored as "", since building a std::string from null is undefined.
  e.category = category ? category : "";
  e.action = action ? action : "";
  e.label = label ? label : "";
  e.wait = bWait;
  Add(std::move(e));
  return 0;
}

int RecordingTelemetry::AddUserLog_funnel(const std::string& eventType, const std::string& coreFuncName, int funcStep,
                                          const std::string& category, const std::string& action,
                                          const std::string& label, bool bWait, bool bKit) {
  // The braces fill RecordedEvent by position, so they must follow its member order and not this
  // method's parameter order.
  Add({"funnel", category, action, label, eventType, coreFuncName, funcStep, {}, bWait, bKit});
  return 0;
}

int RecordingTelemetry::AddUserLog_funnelEx(const std::string& category, const std::string& action,
                                            const std::map<std::string, std::string>& extra, bool bWait, bool bKit) {
  Add({"funnelEx", category, action, "", "", "", 0, extra, bWait, bKit});
  return 0;
}

int RecordingTelemetry::AddErrorEvent(bool bWait, bool bKit, const std::string& category, const std::string& action,
                                      const std::string& key, const std::string& value) {
  // The key and value become the only entry of `extra`.
  Add({"error", category, action, "", "", "", 0, {{key, value}}, bWait, bKit});
  return 0;
}

int RecordingTelemetry::SetCachedValue(const std::string& key, int64_t value) {
  // An empty key or a zero leaves the cache as it was: after storing 5 under a key, storing 0
  // there still reads back 5.
  if (key.empty() || value == 0) return 0;
  std::lock_guard lock(mutex_);
  cache_[key] = value;
  return 0;
}

int64_t RecordingTelemetry::GetCachedValue(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(key);
  // Zero means absent, which is unambiguous because zeros are not stored.
  return it == cache_.end() ? 0 : it->second;
}

void RecordingTelemetry::SetLogFilePath(const std::string& path) {
  std::lock_guard lock(mutex_);
  logFilePath_ = path;
}

std::string RecordingTelemetry::GetLogFilePath() {
  std::lock_guard lock(mutex_);
  return logFilePath_;
}

void RecordingTelemetry::SetDownloaderConfig(int value) {
  std::lock_guard lock(mutex_);
  downloaderConfig_ = value;
}

int RecordingTelemetry::GetDownloaderConfig() {
  std::lock_guard lock(mutex_);
  return downloaderConfig_;
}

std::vector<RecordedEvent> RecordingTelemetry::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingTelemetry::Ga4Lines() const {
  std::vector<std::string> lines;
  // The lock is held only while Events copies, not during the filtering.
  for (const auto& e : Events())
    if (e.kind == "ga4") lines.push_back(e.category + "/" + e.action + "/" + e.label);
  return lines;
}

bool RecordingTelemetry::HasGa4(const std::string& category, const std::string& action,
                                const std::string& label) const {
  for (const auto& line : Ga4Lines())
    if (line == category + "/" + action + "/" + label) return true;
  return false;
}

// Forgets the events only; cached values, log path and downloader setting stay.
void RecordingTelemetry::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace testing_support
