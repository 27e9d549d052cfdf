/*
 * Turns event calls into GA4 queries and funnel documents and delivers them on the caller's thread
 * or through a sender thread that drains two queues. CSingleUserLog is the front; the state it
 * shares with the sender sits in Core, which both hold by shared pointer. A funnel document is
 * built at the call, while a GA4 query is built at delivery from the base values of that moment. A
 * failed queue send goes back to the end of its queue until its retries run out. Shutdown sets the
 * exit flag, signals the wake event and joins; the sender leaves only once both queues are empty.
 */
#include "telemetry/SingleUserLog.h"

#include <new>

#include <chrono>
#include <deque>
#include <mutex>

#include "platform/Logging.h"
#include "telemetry/AnalyticsFormats.h"
#include "weblog/IWebLog.h"

namespace {

constexpr int64_t LOCK_LIMIT_MS = 200;
constexpr int SEND_ATTEMPTS = 3;      // bWait sends
constexpr int MAX_QUEUE_RETRIES = 3;  // a queued event is sent at most 1 + 3 times
constexpr int IDENTITY_ATTEMPTS = 3;
// Upper bound on one sleep of the sender: even without a wake signal it looks at the queues and
// the exit flag again after this time.
constexpr int64_t IDLE_WAIT_MS = 500;

// A null text becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string Text(const char* text) { return text ? text : ""; }

// One queue with its lock. The lock is an auto-reset event created free: taking it
// is a wait of at most 200 ms that leaves it unsignalled, releasing sets it again
// (a timed mutex would do the same, but ThreadSanitizer cannot follow timed locks).
// An event that cannot get the lock is dropped. The size is kept apart so the
// sender can look at it without the lock.
class EventQueue {
 public:
  // False means the lock was not obtained in time and the event was not stored. The size is
  // published before the lock is released, so it matches the deque whenever the lock is free.
  bool Push(UserLogEvent event) {
    if (!lock_.WaitMs(LOCK_LIMIT_MS)) return false;
    events_.push_back(std::move(event));
    size_.store(events_.size());
    lock_.Set();
    return true;
  }
  // False covers both a lock timeout and an empty queue; the caller's event is left untouched in
  // either case.
  bool Pop(UserLogEvent& event) {
    if (!lock_.WaitMs(LOCK_LIMIT_MS)) return false;
    const bool found = !events_.empty();
    if (found) {
      event = std::move(events_.front());
      events_.pop_front();
      size_.store(events_.size());
    }
    lock_.Set();
    return found;
  }
  // The answer can be out of date as soon as a producer pushes. Only the sender pops, so a size it
  // sees above zero cannot fall to zero before its own Pop.
  bool Empty() const { return size_.load() == 0; }

 private:
  platform::Event lock_{false, true};
  std::deque<UserLogEvent> events_;
  std::atomic<size_t> size_{0};
};

}  // namespace

// Everything the sender thread touches lives here, so a thread that outlives its
// join deadline keeps the reporting object and the queues alive until it ends.
struct CSingleUserLog::Core {
  explicit Core(std::shared_ptr<ITelemetryEnvironment> env) : environment(std::move(env)) {}

  struct BaseInfo {
    int siteId = 0;
    std::string productName, downloadUrl;
    bool telemetryFlag = false;
    std::string workFolder;
    int mainPid = 0;
    bool isNew = false;
  };

  std::shared_ptr<ITelemetryEnvironment> environment;
  // Null when the environment could not make the object. Sending paths test it first; SendFunnel
  // itself does not.
  std::shared_ptr<IWebLog> webLog;

  // Fixed after construction.
  std::string toolsVersion, clickId, osText, uiLanguage, uiCountry;

  mutable std::mutex baseMutex;
  // Replaced as a whole under baseMutex and read through Base(), so a reader never mixes values of
  // two SetBaseInfo calls.
  BaseInfo base;

  std::atomic<bool> flowErrorStarted{false}, toolkitErrorStarted{false};
  // Steps count from 1 because step 0 is taken by the CoreFuncStart and CoreFuncEnd documents.
  std::atomic<int> flowErrorStep{1}, toolkitErrorStep{1};
  std::atomic<bool> firstFunnel{true};
  // Borrowed, not owned: the window must stay alive for as long as it is set here, since
  // FunnelValuesNow calls into it.
  std::atomic<platform::ITelemetryWindow*> mainWindow{nullptr};

  std::mutex valuesMutex;
  std::map<std::string, int64_t> cache;
  std::string logFilePath;
  std::atomic<int> downloaderConfig{0};

  EventQueue ga4Queue, funnelQueue;
  std::atomic<bool> exitFlag{false};
  platform::Event wake{false};

  // Returns a copy so that building and sending an event happens without holding the mutex.
  BaseInfo Base() const {
    std::lock_guard lock(baseMutex);
    return base;
  }

  // AutoRun is asked again here, so an event queued earlier still yields -99 if the setting is on
  // by the time it is delivered.
  int SendGA4Event(const std::string& category, const std::string& action, const std::string& label) {
    if (environment->AutoRun()) return -99;
    if (!webLog) return -1;
    const BaseInfo info = Base();
    analytics::DimensionValues dims;
    dims.toolsVersion = toolsVersion;
    dims.channelType = environment->ChannelType(info.siteId);
    dims.channelName = environment->ChannelName(info.siteId, info.downloadUrl);
    dims.productName = info.productName;
    dims.uiCountry = uiCountry;
    dims.uiLanguage = uiLanguage;
    dims.osText = osText;
    dims.telemetryFlag = info.telemetryFlag;
    const std::string query = analytics::BuildGA4Query(environment->MeasurementId(), toolsVersion, category, action,
                                                       label, analytics::BuildCustomDimensions(dims));
    return webLog->PostGA4(query.c_str());
  }

  // Requires webLog to be set; SendOrQueueFunnel and DeliverOne both check it before they get
  // here.
  int SendFunnel(const std::string& document) { return webLog->SoftDataReport(document.c_str()); }

  // Runs on the thread that reports the event, not on the sender. Without a main window,
  // productVersion and toolsLang keep their defaults.
  analytics::FunnelValues FunnelValuesNow() {
    const BaseInfo info = Base();
    analytics::FunnelValues values;
    values.isNew = info.isNew;
    values.productName = info.productName;
    values.clickId = clickId;
    values.toolsVersion = toolsVersion;
    values.telemetryFlag = info.telemetryFlag;
    values.mainPid = info.mainPid;
    if (platform::ITelemetryWindow* window = mainWindow.load()) {
      values.productVersion = window->ProductVersion();
      values.toolsLang = window->InterfaceLanguageCode();
    }
    // The first document of the process records the tools version, once.
    if (firstFunnel.exchange(false)) analytics::RecordToolsVersion(info.workFolder, toolsVersion);
    return values;
  }

  // With bWait the result is that of the last attempt, 0 on success. Without it the result is 0
  // even when the queue did not take the event, so 0 does not confirm a delivery.
  int SendOrQueueFunnel(const std::string& document, const std::string& category, const std::string& action,
                        bool bWait) {
    if (bWait) {
      if (!webLog) return -1;
      int result = 0;
      for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt)
        if ((result = SendFunnel(document)) == 0) return 0;
      LOG(INFO) << "send funnel fail, bWait = true, retry is max, retcode = " << result << ", " << category << "###"
                << action;
      return result;
    }
    UserLogEvent event;
    event.payload = document;
    if (funnelQueue.Push(std::move(event))) wake.Set();
    return 0;
  }

  // Handles at most one event per call, which lets Run alternate between the queues so that a
  // failing queue does not hold up the other.
  template <class Send>
  void DeliverOne(EventQueue& queue, Send send, const char* failureLine) {
    UserLogEvent event;
    if (queue.Empty() || !queue.Pop(event)) return;
    if (!webLog) return;  // nothing can deliver it
    // Stays -1 if the send runs out of memory, which leads into the same retry path as a failed
    // send.
    int result = -1;
    try {
      result = send(event);
    } catch (const std::bad_alloc&) {
      // This event fails like any other send; the thread and the queue go on.
      LOG(INFO) << " out of memory while sending " << event.category << "###" << event.action;
    }
    if (result == 0) return;
    // An event with retries 0 that fails is queued again with 1, then 2, then 3; a failure at 3 is
    // final, which makes four sends. The copy goes to the back, so events queued meanwhile
    // overtake it.
    if (event.retries < MAX_QUEUE_RETRIES) {
      UserLogEvent again = event;
      ++again.retries;
      if (queue.Push(again)) event.retries = again.retries;
    }
    if (event.retries == MAX_QUEUE_RETRIES)
      LOG(INFO) << failureLine << result << ", " << event.category << "###" << event.action;
  }

  void Run() {
    if (webLog) {
      const char* guid = nullptr;
      const char* userId = nullptr;
      try {
        // Stops at the first 0 and otherwise gives up after three tries; the delivery loop starts
        // whatever the outcome.
        for (int attempt = 0; attempt < IDENTITY_ATTEMPTS; ++attempt)
          if (webLog->GetIdentity(&guid, &userId) == 0) break;
      } catch (const std::bad_alloc&) { LOG(INFO) << " out of memory while reading the reporting identity"; }
    }
    for (;;) {
      // The exit flag is read only when both queues are empty, so events queued before shutdown,
      // and their retries, are worked off first.
      if (ga4Queue.Empty() && funnelQueue.Empty()) {
        if (exitFlag.load()) return;
        wake.WaitMs(IDLE_WAIT_MS);
        continue;
      }
      DeliverOne(
          ga4Queue, [this](const UserLogEvent& e) { return SendGA4Event(e.category, e.action, e.label); },
          "send ga4 fail in ga4 queue, retry is max, retcode = ");
      DeliverOne(
          funnelQueue, [this](const UserLogEvent& e) { return SendFunnel(e.payload); },
          "send funnel fail in funnel queue, retry is max, retcode = ");
    }
  }
};

CSingleUserLog::CSingleUserLog(std::shared_ptr<ITelemetryEnvironment> environment)
    : core_(std::make_shared<Core>(std::move(environment))) {
  // The strings of Core are read later without a lock, so they and webLog have to be filled in
  // before the thread starts.
  Core& core = *core_;
  ITelemetryEnvironment& env = *core.environment;
  core.toolsVersion = env.ToolsVersion();
  core.clickId = analytics::ClickIdFromFileName(env.ModuleFileName());
  core.osText = env.OSVersion() + (env.IsWow64() ? " 64bit" : " 32bit");
  analytics::SplitLanguageName(env.SystemLanguageName(), core.uiLanguage, core.uiCountry);

  // The environment outlives the reporting object: the deleter holds it.
  if (IWebLog* log = env.CreateWebLog())
    core.webLog = std::shared_ptr<IWebLog>(log, [keep = core.environment](IWebLog* p) { keep->DestroyWebLog(p); });

  // The lambda holds its own reference to the core, which keeps it alive if this object is
  // destroyed while a send is still running.
  if (!env.AutoRun()) thread_.Start("UserLogManagerThread", [core = core_] { core->Run(); });
}

CSingleUserLog::~CSingleUserLog() {
  // The flag is set before the signal so that the woken sender finds it set.
  core_->exitFlag.store(true);
  core_->wake.Set();
  // A thread that misses the deadline is detached and still owns the core, so the
  // reporting object is destroyed only after its last send.
  thread_.Join(exitWaitMs_);
}

void CSingleUserLog::SetBaseInfo(int siteId, const std::string& productVersion, const std::string& productName,
                                 const std::string& downloadUrl, bool telemetryFlag, const std::string& workFolder,
                                 int mainPid) {
  (void)productVersion;
  // Worked out before the mutex is taken, so threads that read the base values do not wait for it.
  const bool isNew = analytics::CheckNewDay(workFolder);
  std::lock_guard lock(core_->baseMutex);
  core_->base = Core::BaseInfo{siteId, productName, downloadUrl, telemetryFlag, workFolder, mainPid, isNew};
}

// One call can produce several events: funnel documents for particular actions first, then the GA4
// event itself in any case. The return value reports only the GA4 part.
int CSingleUserLog::AddUserLog(const char* categoryText, const char* actionText, const char* labelText, bool bWait) {
  Core& core = *core_;
  if (core.environment->AutoRun()) return -99;
  const std::string category = Text(categoryText), action = Text(actionText), label = Text(labelText);

  // Only category "Other" adds this error document, with the label as its value; the action
  // branches for both error names below ignore the category.
  if (category == "Other" && action == "FlowError")
    AddErrorEvent(bWait, false, "ErrorReporting", "Error", "MainErrorType", label);

  if (action == "FlowErrorIsChToolKitErrorCode") {
    if (!core.toolkitErrorStarted.exchange(true))
      AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", 0, "Download", "CoreFuncStart", "null", false, false);
    AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", core.toolkitErrorStep.fetch_add(1), "Download", label,
                      "null", false, true);
  } else if (action == "FlowError") {
    // The first error sends step 0 as the start, then its own label as step 1; the next error
    // sends only step 2. The exchange lets just one thread send the start, and fetch_add returns
    // the number before the increment.
    if (!core.flowErrorStarted.exchange(true))
      AddUserLog_funnel("CoreFuncEvent", "FlowError", 0, "Download", "CoreFuncStart", "null", false, false);
    AddUserLog_funnel("CoreFuncEvent", "FlowError", core.flowErrorStep.fetch_add(1), "Download", label, "null", false,
                      false);
  } else if (category == "CrashRate" && action == "Close") {
    // The end is sent only for a sequence that has begun, and with bWait true, so it goes out on
    // this thread before the call returns.
    if (core.flowErrorStarted.load())
      AddUserLog_funnel("CoreFuncEvent", "FlowError", 0, "Download", "CoreFuncEnd", "null", true, false);
    if (core.toolkitErrorStarted.load())
      AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", 0, "Download", "CoreFuncEnd", "null", true, false);
  }

  if (bWait) {
    if (!core.webLog) return -1;
    int result = 0;
    for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt)
      if ((result = core.SendGA4Event(category, action, label)) == 0) return 0;
    LOG(INFO) << "send ga4 fail, bWait = true, retry is max, retcode = " << result << ", " << category << "###"
              << action;
    return result;
  }
  // The sender is woken only after the event is stored, so it finds something to take.
  if (core.ga4Queue.Push(UserLogEvent{"", category, action, label, 0})) core.wake.Set();
  return 0;
}

int CSingleUserLog::AddUserLog_funnel(const std::string& eventType, const std::string& coreFuncName, int funcStep,
                                      const std::string& category, const std::string& action, const std::string& label,
                                      bool bWait, bool bKit) {
  if (core_->environment->AutoRun()) return -99;
  // The document is complete before it is queued; later changes to the base values do not alter
  // it.
  const std::string document = analytics::BuildFunnelDocument(core_->FunnelValuesNow(), eventType, coreFuncName,
                                                              funcStep, category, action, label, bKit);
  return core_->SendOrQueueFunnel(document, category, action, bWait);
}

int CSingleUserLog::AddUserLog_funnelEx(const std::string& category, const std::string& action,
                                        const std::map<std::string, std::string>& extra, bool bWait, bool bKit) {
  if (core_->environment->AutoRun()) return -99;
  const std::string document =
      analytics::BuildFunnelExDocument(core_->FunnelValuesNow(), category, action, extra, bKit);
  return core_->SendOrQueueFunnel(document, category, action, bWait);
}

int CSingleUserLog::AddErrorEvent(bool bWait, bool bKit, const std::string& category, const std::string& action,
                                  const std::string& key, const std::string& value) {
  return AddUserLog_funnelEx(category, action, {{key, value}}, bWait, bKit);
}

int CSingleUserLog::SetCachedValue(const std::string& key, int64_t value) {
  // Zero is not stored and does not erase an earlier value. GetCachedValue can therefore use 0 for
  // a key that was never set.
  if (key.empty() || value == 0) return 0;
  std::lock_guard lock(core_->valuesMutex);
  core_->cache[key] = value;
  return 0;
}

int64_t CSingleUserLog::GetCachedValue(const std::string& key) {
  std::lock_guard lock(core_->valuesMutex);
  const auto it = core_->cache.find(key);
  return it == core_->cache.end() ? 0 : it->second;
}

void CSingleUserLog::SetLogFilePath(const std::string& path) {
  std::lock_guard lock(core_->valuesMutex);
  core_->logFilePath = path;
}

std::string CSingleUserLog::GetLogFilePath() {
  std::lock_guard lock(core_->valuesMutex);
  return core_->logFilePath;
}

void CSingleUserLog::SetDownloaderConfig(int value) { core_->downloaderConfig.store(value); }
int CSingleUserLog::GetDownloaderConfig() { return core_->downloaderConfig.load(); }
void CSingleUserLog::SetMainWindow(platform::ITelemetryWindow* window) { core_->mainWindow.store(window); }

int CSingleUserLog::SendGA4Event(const std::string& category, const std::string& action, const std::string& label) {
  return core_->SendGA4Event(category, action, label);
}

// True is returned whether or not the sender finished within the limit. Once it has ended, newly
// queued events find no one to deliver them, while bWait sends still work.
bool CSingleUserLog::WaitThreadForExit() {
  LOG(INFO) << "CSingleUserLog WaitThreadForExit";
  core_->exitFlag.store(true);
  core_->wake.Set();
  if (thread_.Joinable()) thread_.Join(exitWaitMs_);
  return true;
}

std::string CSingleUserLog::ClickId() const { return core_->clickId; }
std::string CSingleUserLog::OsText() const { return core_->osText; }
std::string CSingleUserLog::UiLanguage() const { return core_->uiLanguage; }
std::string CSingleUserLog::UiCountry() const { return core_->uiCountry; }
bool CSingleUserLog::IsNew() const { return core_->Base().isNew; }
bool CSingleUserLog::HasSenderThread() const { return thread_.Joinable(); }
