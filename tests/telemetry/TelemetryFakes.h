/*
 * Lets a test drive the event queue without real reporting. The environment hands out a web log
 * object it owns itself, and that object records each identity, funnel and GA4 call with the
 * calling thread before it answers with a result the test has set. Because recording comes first,
 * a GA4 send that is held at the gate or about to throw can already be seen through Calls. Setting
 * realWebLog swaps in the reporting library, while the rest of the environment keeps its fixed
 * answers.
 */
#pragma once
// Stand-ins for the queue's environment and reporting object.
#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/Logging.h"
#include "support/LogCapture.h"
#include "telemetry/SingleUserLog.h"
#include "weblog/IWebLog.h"

namespace telemetry_test {

struct WebLogCall {
  std::string kind;  // "ga4", "funnel", "identity"
  std::string text;  // query or document
  std::thread::id thread;
};

class FakeWebLog final : public IWebLog {
 public:
  int AddUsageRecord(int, int, const char*, int, int, int, const char*, const char*, int, int) override { return 0; }
  int GetIdentity(const char** guid, const char** userId) override {
    Record("identity", "");
    if (guid) *guid = "GUID";
    if (userId) *userId = "1001";
    return identityResult.load();
  }
  int SoftDataReport(const char* document) override {
    Record("funnel", document);
    return funnelResult.load();
  }
  int PostGA4(const char* query) override {
    Record("ga4", query);
    // fetch_sub returns the old value, so a count of 2 makes two sends throw and lets the third
    // through. The load in front keeps later sends from lowering the counter further.
    if (ga4OutOfMemory.load() > 0 && ga4OutOfMemory.fetch_sub(1) > 0) throw std::bad_alloc();
    std::unique_lock lock(gateMutex_);
    // After 30 seconds the send goes on even while still held, so a test that misses Release ends
    // instead of hanging.
    gate_.wait_for(lock, std::chrono::seconds(30), [this] { return !holdGa4; });
    return ga4Result.load();
  }
  // While held, GA4 sends block (bounded) until Release.
  void Hold() {
    std::lock_guard lock(gateMutex_);
    holdGa4 = true;
  }
  void Release() {
    {
      // The inner scope gives the lock back before notify_all, so a woken sender can take the
      // mutex at once.
      std::lock_guard lock(gateMutex_);
      holdGa4 = false;
    }
    gate_.notify_all();
  }
  ~FakeWebLog() = default;

  std::vector<WebLogCall> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<WebLogCall> Calls(const std::string& kind) const {
    std::vector<WebLogCall> out;
    // Filters the copy made by the other overload, so the lock is held just for the copying and
    // call order is kept.
    for (const auto& call : Calls())
      if (call.kind == kind) out.push_back(call);
    return out;
  }

  std::atomic<int> ga4Result{0}, funnelResult{0}, identityResult{0};
  std::atomic<int> ga4OutOfMemory{0};  // this many GA4 sends throw std::bad_alloc

 private:
  void Record(const std::string& kind, const char* text) {
    std::lock_guard lock(mutex_);
    calls_.push_back({kind, text ? text : "", std::this_thread::get_id()});
  }
  mutable std::mutex mutex_;
  std::vector<WebLogCall> calls_;
  // Kept apart from mutex_ so that the gate's state and the call list do not share a lock.
  std::mutex gateMutex_;
  std::condition_variable gate_;
  bool holdGa4 = false;
};

class FakeEnvironment final : public ITelemetryEnvironment {
 public:
  bool AutoRun() override { return autoRun.load(); }
  std::string ModuleFileName() override { return moduleFileName; }
  std::string ToolsVersion() override { return "2.5.0.1"; }
  std::string OSVersion() override { return "Debian GNU/Linux 12 (bookworm)"; }
  bool IsWow64() override { return wow64; }
  std::string SystemLanguageName() override { return languageName; }
  std::string ChannelType(int siteId) override { return siteId == 93 ? "CN" : "SEO"; }
  std::string ChannelName(int siteId, const std::string& text) override {
    return text.find("_bing_") != std::string::npos ? "Bing" : std::to_string(siteId);
  }
  std::string MeasurementId() override { return "G-TESTTEST01"; }
  IWebLog* CreateWebLog() override {
    if (!withWebLog) return nullptr;
    if (realWebLog) return CreateExportObj();
    ++created;
    return &webLog;
  }
  void DestroyWebLog(IWebLog* log) override {
    // The fake is a member of this object and must not be deleted, so its destruction is just
    // counted; another pointer came from CreateExportObj and goes back to the library.
    if (log == &webLog) ++destroyed;
    else DestroyExportObj(log);
  }

  std::atomic<bool> autoRun{false};
  std::string moduleFileName = "Setup_ab12cd.exe";
  bool wow64 = true;
  std::string languageName = "English_United States";
  bool withWebLog = true;
  bool realWebLog = false;  // the reporting library itself instead of the fake
  std::atomic<int> created{0}, destroyed{0};
  FakeWebLog webLog;
};

// Collects the messages written to the program's logger while it lives.
using testing_support::LogCapture;

// Parses JSON text; a test failure when it does not parse.
Json::Value ParseJson(const std::string& text);

// category/action/label of a GA4 query.
std::string Ga4Names(const std::string& query);

}  // namespace telemetry_test
