/*
 * Holds the process-wide pointer to the current telemetry sink and the fallback it starts with.
 * Telemetry() reads the pointer on each call, so a caller that keeps the returned reference does
 * not follow a later SetTelemetry(). The fallback reports 0 for each event, and one mutex guards
 * its cached sizes and log path.
 */
#include "platform/TelemetrySink.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

// Accepts every event and drops it, but keeps the parked values so that callers
// behave the same with or without the real queue.
class DroppingSink final : public ITelemetrySink {
 public:
  int AddUserLog(const char*, const char*, const char*, bool) override { return 0; }
  int AddUserLog_funnel(const std::string&, const std::string&, int, const std::string&, const std::string&,
                        const std::string&, bool, bool) override {
    return 0;
  }
  int AddUserLog_funnelEx(const std::string&, const std::string&, const std::map<std::string, std::string>&, bool,
                          bool) override {
    return 0;
  }
  int AddErrorEvent(bool, bool, const std::string&, const std::string&, const std::string&,
                    const std::string&) override {
    return 0;
  }
  int SetCachedValue(const std::string& key, int64_t value) override {
    // Zero is what GetCachedValue returns for an unknown key, so it is not stored; passing 0
    // leaves an earlier value in place.
    if (key.empty() || value == 0) return 0;
    std::lock_guard lock(mutex_);
    cache_[key] = value;
    return 0;
  }
  int64_t GetCachedValue(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(key);
    return it == cache_.end() ? 0 : it->second;
  }
  void SetLogFilePath(const std::string& path) override {
    std::lock_guard lock(mutex_);
    logFilePath_ = path;
  }
  std::string GetLogFilePath() override {
    std::lock_guard lock(mutex_);
    return logFilePath_;
  }
  void SetDownloaderConfig(int value) override { downloaderConfig_ = value; }
  int GetDownloaderConfig() override { return downloaderConfig_; }

 private:
  std::mutex mutex_;
  std::map<std::string, int64_t> cache_;
  std::string logFilePath_;
  std::atomic<int> downloaderConfig_{0};
};

DroppingSink g_droppingSink;
std::atomic<ITelemetrySink*> g_sink{&g_droppingSink};

}  // namespace

ITelemetrySink& Telemetry() { return *g_sink.load(std::memory_order_acquire); }

// The sink is not owned: it must outlive its use. The release store pairs with the acquire load in
// Telemetry(), so readers see a fully built sink.
void SetTelemetry(ITelemetrySink* sink) { g_sink.store(sink ? sink : &g_droppingSink, std::memory_order_release); }

}  // namespace platform
