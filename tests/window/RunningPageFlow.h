#pragma once
// The main window of the test tools (the real-window children, the screenshots): an
// install flow that only shows the running page, and the hooks that keep the window
// away from the machine's settings and desktop.
#include <functional>
#include <memory>
#include <utility>

#include "Common/install_ui_mainwnd.h"

namespace window_test {

class RunningPageFlow final : public install::IInstallFlow {
 public:
  RunningPageFlow(install::IInstallWindow& w, std::function<void()> shown, install::FailureDetail failure = {})
      : window_(w), shown_(std::move(shown)), failure_(failure) {}
  int BeginInstallTask() override {
    window_.ShowRunningPage();
    window_.SelectPages(1, 1);
    if (shown_) shown_();
    return 0;
  }
  void OnTimer(int) override {}
  void DeleteDownloadedFiles() override {}
  void IncreaseRequestCounter() override {}
  void OnWindowClosing() override {}
  std::string UsedUrl() const override { return {}; }
  bool Retried() const override { return false; }
  void SetRetried(bool) override {}
  install::FailureDetail Failure() const override { return failure_; }

 private:
  install::IInstallWindow& window_;
  std::function<void()> shown_;
  install::FailureDetail failure_;
};

// `shown` runs each time the running page comes up; `failure` is the flow's cause of a
// failure the test posts.
inline MainWindowHooks RunningPageHooks(std::function<void()> shown = {}, install::FailureDetail failure = {}) {
  MainWindowHooks h;
  h.makeFlow = [shown, failure](install::IInstallWindow& w, CConfigure&, const ILabelSource&) {
    return std::make_unique<RunningPageFlow>(w, shown, failure);
  };
  h.localFlag = [](const std::string&) { return false; };
  h.makeTaskbar = [] { return std::make_unique<LoggingTaskbarProgress>(); };
  return h;
}

}  // namespace window_test
