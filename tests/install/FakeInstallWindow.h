/*
 * Each posted message goes into two lists under one mutex: a queue that RunUntilEnd takes from and
 * a log that tests read afterwards. RunUntilEnd runs on the test's own thread, passes timer ticks
 * to the flow and turns some messages into progress and timer changes, while the flow may call the
 * window from other threads. Getters return copies taken under the mutex, so a test can look while
 * a flow still works. Call Clear between two runs on one window, or the second run starts with
 * what the first left in the queue.
 */
#pragma once
// A window for the install flow's tests: records what the flow asks of it, queues the
// posted messages, and plays the window thread's part (message reactions and timers
// firing back to back) in RunUntilEnd.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "install/InstallWindow.h"

namespace install_test {

class FakeInstallWindow : public install::IInstallWindow {
 public:
  void PostPipelineMessage(unsigned message, std::uintptr_t wParam) override {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(message, wParam);
      posted_.emplace_back(message, wParam);
    }
    // Notified after the lock is released, so the woken RunUntilEnd can take the mutex at once.
    cv_.notify_all();
  }
  void OnDownloadProgress(std::int64_t downloaded, std::int64_t total) override {
    // The download fills the first 85 percent of the bar: 50 of 200 bytes gives 0.25 * 85 = 21.25,
    // cut to 21. With a total of zero or less the bar stays put, but the report is still counted.
    if (total > 0) SetInstallProgress(static_cast<int>(static_cast<float>(downloaded) / total * 85));
    downloadReports++;
  }
  void SetInstallProgress(int percent) override {
    std::lock_guard lock(mutex_);
    // The bar only moves forward here: a late 40 after 85 is dropped. SetProgress is the way to
    // lower it.
    if (percent > progress_) progress_ = percent;
  }
  int InstallProgress() const override {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::string GetInstallFolder() const override {
    std::lock_guard lock(mutex_);
    return folder_;
  }
  int LanguageIndex() const override { return languageIndex; }
  void RequestStartClick() override { startClicks++; }
  void RequestClose() override { closeRequests++; }
  void SetInstallFolder(const std::string& folder) override {
    std::lock_guard lock(mutex_);
    folder_ = folder;
  }
  int ShowMessageBox(int kind) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back(kind);
    // Boxes are answered at once with 1 whatever their kind, so the flow never waits for a user.
    return 1;
  }
  int ShowFolderMessageBox(int kind, const std::string& folder) override {
    {
      // This lock has its own scope because ShowMessageBox takes the same non-recursive mutex;
      // holding it across the call would deadlock.
      std::lock_guard lock(mutex_);
      boxFolders_.push_back(folder);
    }
    return ShowMessageBox(kind);
  }
  std::vector<std::string> BoxFolders() const {
    std::lock_guard lock(mutex_);
    return boxFolders_;
  }
  void ShowRunningPage() override { runningPages++; }
  void OnAttemptFailed(int next, int total, int64_t pauseMs) override {
    std::lock_guard lock(mutex_);
    attemptLines_.emplace_back(next, total);
    attemptPauses_.push_back(pauseMs);
  }
  std::vector<int64_t> AttemptPauses() const {
    std::lock_guard lock(mutex_);
    return attemptPauses_;
  }
  std::vector<std::pair<int, int>> AttemptLines() const {
    std::lock_guard lock(mutex_);
    return attemptLines_;
  }
  void SelectPages(int mainPage, int pageLayoutPage) override {
    std::lock_guard lock(mutex_);
    pages_ = {mainPage, pageLayoutPage};
  }
  void SetTimer(int id, int) override {
    std::lock_guard lock(mutex_);
    // The interval is ignored. Starting a timer that already runs leaves one entry here but adds
    // another to timersStarted_.
    timers_.insert(id);
    timersStarted_.push_back(id);
  }
  void KillTimer(int id) override {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
  }

  // Plays the window thread until the flow posts an ending message (or the limit
  // passes): reacts to messages as the install page does and fires the running timers
  // whenever the queue is empty. Returns the ending message, 0 on time-out.
  unsigned RunUntilEnd(install::IInstallFlow& flow, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The limit is looked at only between rounds, so a slow OnTimer can carry the run past it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::pair<unsigned, std::uintptr_t> message{0, 0};
      std::vector<int> due;
      {
        std::unique_lock lock(mutex_);
        // With timers running the wait is 2 ms, so they fire quickly one after another; otherwise
        // 50 ms, just to look at the deadline again. A message already queued ends the wait at
        // once.
        cv_.wait_for(lock, std::chrono::milliseconds(timers_.empty() ? 50 : 2), [this] { return !queue_.empty(); });
        if (!queue_.empty()) {
          message = queue_.front();
          queue_.pop_front();
        } else {
          // The ids are copied so that OnTimer runs without the lock: the flow may call SetTimer
          // or KillTimer from it, which lock the mutex and change the set.
          due.assign(timers_.begin(), timers_.end());
        }
      }
      for (int id : due) flow.OnTimer(id);
      switch (message.first) {
        case install::WM_VERIFY_START:
          SetInstallProgress(85);
          SetTimer(install::TIMER_VERIFYPROGRESS_ID, 2000);
          break;
        case install::WM_INSTALLER_STARTED:
          KillTimer(install::TIMER_VERIFYPROGRESS_ID);
          SetInstallProgress(90);
          SetTimer(install::TIMER_INSTALLPROGRESS_ID, 5000);
          break;
        case install::WM_DOWNLOAD_FAILED:
        case install::WM_DOWNLOAD_DONE:
        case install::WM_INSTALL_TIMEOUT:
        case install::WM_INSTALL_DONE:
        case install::WM_VERIFY_FAILED:
        case install::WM_INSTALL_FAILED:
        // Returns at once, leaving later messages in the queue and running timers active.
        case install::WM_NO_SPACE: return message.first;
        default: break;
      }
    }
    return 0;
  }

  // Forgets the messages and boxes of an earlier run.
  void Clear() {
    // Progress, timers, pages, folders and the public counters survive this. A second run that
    // checks lower percentages needs SetProgress(0) first.
    std::lock_guard lock(mutex_);
    posted_.clear();
    queue_.clear();
    boxes_.clear();
    attemptLines_.clear();
    attemptPauses_.clear();
  }
  std::vector<std::pair<unsigned, std::uintptr_t>> Posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::vector<unsigned> PostedMessages() const {
    std::vector<unsigned> out;
    for (const auto& p : Posted()) out.push_back(p.first);
    return out;
  }
  std::vector<int> Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  std::set<int> ActiveTimers() const {
    std::lock_guard lock(mutex_);
    return timers_;
  }
  std::vector<int> TimersStarted() const {
    std::lock_guard lock(mutex_);
    return timersStarted_;
  }
  std::pair<int, int> Pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
  }
  void SetProgress(int percent) {
    std::lock_guard lock(mutex_);
    progress_ = percent;
  }

  std::atomic<int> languageIndex{0};
  std::atomic<int> startClicks{0}, closeRequests{0}, runningPages{0}, downloadReports{0};

 private:
  // Mutable so that const getters can lock it. It guards the private fields below; the public
  // atomics do without it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<unsigned, std::uintptr_t>> queue_;
  std::vector<std::pair<unsigned, std::uintptr_t>> posted_;
  std::vector<int> boxes_;
  std::vector<std::pair<int, int>> attemptLines_;
  std::vector<int64_t> attemptPauses_;
  std::vector<std::string> boxFolders_;
  std::set<int> timers_;
  std::vector<int> timersStarted_;
  std::pair<int, int> pages_{0, 0};
  int progress_ = 0;
  std::string folder_;
};

}  // namespace install_test
