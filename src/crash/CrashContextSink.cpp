/*
 * Passes each call through to the wrapped sink and returns its result unchanged. The two setters
 * with a second step first let the inner sink store the value, then copy it into the crash
 * handler's own globals. The getters ask the inner sink, so the handler's copy is not read back
 * here. The wrapper keeps just a reference, which means the inner sink must outlive it.
 */
#include "crash/CrashContextSink.h"

#include "crash/CrashHandler.h"

namespace crash {

int CrashContextSink::AddUserLog(const char* category, const char* action, const char* label, bool bWait) {
  return inner_.AddUserLog(category, action, label, bWait);
}

int CrashContextSink::AddUserLog_funnel(const std::string& eventType, const std::string& coreFuncName, int funcStep,
                                        const std::string& category, const std::string& action,
                                        const std::string& label, bool bWait, bool bKit) {
  return inner_.AddUserLog_funnel(eventType, coreFuncName, funcStep, category, action, label, bWait, bKit);
}

int CrashContextSink::AddUserLog_funnelEx(const std::string& category, const std::string& action,
                                          const std::map<std::string, std::string>& extra, bool bWait, bool bKit) {
  return inner_.AddUserLog_funnelEx(category, action, extra, bWait, bKit);
}

int CrashContextSink::AddErrorEvent(bool bWait, bool bKit, const std::string& category, const std::string& action,
                                    const std::string& key, const std::string& value) {
  return inner_.AddErrorEvent(bWait, bKit, category, action, key, value);
}

int CrashContextSink::SetCachedValue(const std::string& key, int64_t value) {
  return inner_.SetCachedValue(key, value);
}

int64_t CrashContextSink::GetCachedValue(const std::string& key) { return inner_.GetCachedValue(key); }

void CrashContextSink::SetLogFilePath(const std::string& path) {
  inner_.SetLogFilePath(path);
  // The handler fills its idle slot and then flips an index, so a crash between these two calls
  // still logs to the previous path.
  NoteLogFilePath(path);
}

std::string CrashContextSink::GetLogFilePath() { return inner_.GetLogFilePath(); }

void CrashContextSink::SetDownloaderConfig(int value) {
  inner_.SetDownloaderConfig(value);
  // The handler starts the program again after a dump for values 1 and 2.
  NoteDownloaderConfig(value);
}

int CrashContextSink::GetDownloaderConfig() { return inner_.GetDownloaderConfig(); }

void CrashContextSink::SetMainWindow(platform::ITelemetryWindow* window) { inner_.SetMainWindow(window); }

}  // namespace crash
