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
  RunningPageFlow(install::IInstallWindow& w, std::function<void()> shown) : window_(w), shown_(std::move(shown)) {}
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

 private:
  install::IInstallWindow& window_;
  std::function<void()> shown_;
};

// `shown` runs each time the running page comes up.
inline MainWindowHooks RunningPageHooks(std::function<void()> shown = {}) {
  MainWindowHooks h;
  h.makeFlow = [shown](install::IInstallWindow& w, CConfigure&, const ILabelSource&) {
    return std::make_unique<RunningPageFlow>(w, shown);
  };
  h.localFlag = [](const std::string&) { return false; };
  h.makeTaskbar = [] { return std::make_unique<LoggingTaskbarProgress>(); };
  return h;
}

}  // namespace window_test
