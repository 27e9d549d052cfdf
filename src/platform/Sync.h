#pragma once
// Events and bounded thread joins (the stand-ins for Windows events and
// WaitForSingleObject on thread handles).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace platform {

// A manual-reset or auto-reset event. Waits are bounded by real time; code that
// must be testable without waiting measures its limits with Clock() instead.
class Event {
 public:
  explicit Event(bool manualReset, bool initiallySet = false) : manualReset_(manualReset), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    if (manualReset_) cv_.notify_all();
    else cv_.notify_one();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // True when the event was (or became) set within the limit; an auto-reset event is
  // cleared by the successful wait.
  bool WaitMs(int64_t ms) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return set_; })) return false;
    if (!manualReset_) set_ = false;
    return true;
  }

 private:
  const bool manualReset_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;
};

// A thread that can be joined with a deadline. The body signals completion itself,
// so a join that misses its deadline detaches the thread and logs the fact instead
// of blocking forever.
class JoinableThread {
  static void LogOutOfMemory(const std::string& name);

 public:
  JoinableThread() = default;
  template <class F>
  explicit JoinableThread(std::string name, F&& body) {
    Start(std::move(name), std::forward<F>(body));
  }
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;
  ~JoinableThread() { Join(INFINITE_WAIT); }

  static constexpr int64_t INFINITE_WAIT = -1;

  template <class F>
  void Start(std::string name, F&& body) {
    Join(INFINITE_WAIT);
    name_ = std::move(name);
    done_ = std::make_shared<Event>(true);
    thread_ = std::thread([done = done_, name = name_, body = std::forward<F>(body)]() mutable {
      // Out of memory ends this thread's work, never the process; the body's own
      // handlers give its operation the failure code first where they can.
      try {
        body();
      } catch (const std::bad_alloc&) { LogOutOfMemory(name); }
      done->Set();
    });
  }
  bool Running() const { return thread_.joinable() && !done_->IsSet(); }
  bool Joinable() const { return thread_.joinable(); }
  // Waits up to ms (INFINITE_WAIT: no limit). True when the thread ended and was joined
  // (or there was none); false when it was still running and has been detached.
  bool Join(int64_t ms);
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  std::string name_;
  std::shared_ptr<Event> done_;
  std::thread thread_;
};

}  // namespace platform
