#pragma once
// The analytics event queue: every part of the installer reports through it. An
// event is either sent at once on the caller's thread (bWait) or queued for the
// sender thread, which delivers it with retries.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/Sync.h"
#include "platform/TelemetrySink.h"

class IWebLog;

// What the queue needs from the rest of the program; tests hand in fakes.
class ITelemetryEnvironment {
 public:
  virtual ~ITelemetryEnvironment() = default;
  // [Settings] AutoRun of qm_downloader.cfg, read anew at every call.
  virtual bool AutoRun() = 0;
  // File name of the running program (carries the click id).
  virtual std::string ModuleFileName() = 0;
  virtual std::string ToolsVersion() = 0;
  virtual std::string OSVersion() = 0;
  virtual bool IsWow64() = 0;
  virtual std::string SystemLanguageName() = 0;
  virtual std::string ChannelType(int siteId) = 0;
  virtual std::string ChannelName(int siteId, const std::string& text) = 0;
  // The GA4 measurement id (a setting; never logged).
  virtual std::string MeasurementId() = 0;
  // The reporting object; null when it cannot be made.
  virtual IWebLog* CreateWebLog() = 0;
  virtual void DestroyWebLog(IWebLog* log) = 0;
};

// The program's environment: the settings file, system services, endpoints and the
// reporting library.
std::shared_ptr<ITelemetryEnvironment> MakePlatformTelemetryEnvironment();

// The queue record.
struct UserLogEvent {
  std::string payload;  // funnel document; empty for GA4 events
  std::string category, action, label;
  int retries = 0;
};

class CSingleUserLog final : public platform::ITelemetrySink {
 public:
  // The process's queue, made on first use with the program's environment.
  static CSingleUserLog& GetInstance();

  explicit CSingleUserLog(std::shared_ptr<ITelemetryEnvironment> environment);
  ~CSingleUserLog() override;
  CSingleUserLog(const CSingleUserLog&) = delete;
  CSingleUserLog& operator=(const CSingleUserLog&) = delete;

  // productVersion is accepted and not kept.
  void SetBaseInfo(int siteId, const std::string& productVersion, const std::string& productName,
                   const std::string& downloadUrl, bool telemetryFlag, const std::string& workFolder, int mainPid);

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

  // Sends one GA4 event now, on the calling thread: -99 AutoRun, -1 no reporting
  // object, otherwise PostGA4's result.
  int SendGA4Event(const std::string& category, const std::string& action, const std::string& label);
  // Lets the sender thread deliver what is queued and waits for it (600000 ms at most).
  bool WaitThreadForExit();
  // Tests shorten the 600000 ms limit of the exit waits.
  void SetExitWaitMs(int64_t ms) { exitWaitMs_ = ms; }

  // Identity values worked out at start, and the sender thread's presence.
  std::string ClickId() const;
  std::string OsText() const;
  std::string UiLanguage() const;
  std::string UiCountry() const;
  bool IsNew() const;
  bool HasSenderThread() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  platform::JoinableThread thread_;
  int64_t exitWaitMs_ = 600000;
};
