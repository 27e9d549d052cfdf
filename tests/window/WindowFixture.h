#pragma once
// The main window on the shipped skin in the headless host, with a fake install flow,
// a recording telemetry sink, a manual clock and scripted message-box answers.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/install_ui_mainwnd.h"
#include "support/ManualClock.h"
#include "support/RecordingTelemetry.h"
#include "support/TempDir.h"
#include "ui/SkinSource.h"

namespace window_test {

class FakeFlow final : public install::IInstallFlow {
 public:
  explicit FakeFlow(install::IInstallWindow& w) : window(w) {}
  // As the real flow does once its checks pass: the running page, then its timer.
  int BeginInstallTask() override {
    ++begins;
    if (beginResult != 0) return beginResult;
    window.ShowRunningPage();
    window.SelectPages(1, 1);
    window.SetTimer(install::TIMER_STARTPROGRESS_ID, 1000);
    return 0;
  }
  void OnTimer(int id) override { timers.push_back(id); }
  void DeleteDownloadedFiles() override { ++deletes; }
  void IncreaseRequestCounter() override { ++counterBumps; }
  void OnWindowClosing() override { ++closings; }
  void StartDownloadInfoFetch() override { ++fetches; }
  std::string RunLogFilePath() const override { return logPath; }
  std::string UsedUrl() const override { return usedUrl; }
  bool Retried() const override { return retried; }
  void SetRetried(bool r) override { retried = r; }
  install::FailureDetail Failure() const override { return failure; }

  install::IInstallWindow& window;
  int beginResult = 0;
  int begins = 0, deletes = 0, counterBumps = 0, closings = 0, fetches = 0;
  std::vector<int> timers;
  std::string logPath, usedUrl;
  bool retried = false;
  install::FailureDetail failure;
};

// Layouts and images of the shipped skin, with files a test replaces or removes.
class OverlaySkinSource final : public ui::ISkinSource {
 public:
  explicit OverlaySkinSource(std::string folder) : base_(std::move(folder)) {}
  void Set(const std::string& path, std::optional<std::string> bytes) { overrides_[path] = std::move(bytes); }
  std::optional<std::string> Read(std::string_view path) const override;
  std::vector<std::string> List() const override { return base_.List(); }
  std::string Describe() const override { return "overlay of " + base_.Describe(); }
  // The shipped file.
  std::string Original(const std::string& path) const { return base_.Read(path).value_or(""); }

 private:
  ui::FolderSkinSource base_;
  std::map<std::string, std::optional<std::string>> overrides_;
};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds and shows the main window; hooks given here win over the fixture's.
  InstallUIMainWnd& Open(MainWindowHooks extra = {});
  void Pump();
  void Advance(int64_t ms);
  template <class T>
  T* Find(const std::string& name) const {
    return window_->Find<T>(name);
  }
  ui::Control* Control(const std::string& name) const { return window_->FindControl(name); }
  int MainPage() const;
  int PageLayoutPage() const;
  int SetLayoutPage() const;
  bool FailureViewShown() const;

  testing_support::ManualClock clock_;
  std::unique_ptr<testing_support::ScopedClock> scopedClock_;
  testing_support::RecordingTelemetry telemetry_;
  testing_support::TempDir settings_;
  std::shared_ptr<OverlaySkinSource> skin_;
  std::unique_ptr<InstallUIMainWnd> window_;
  FakeFlow* flow_ = nullptr;
  LoggingTaskbarProgress* taskbar_ = nullptr;
  std::vector<int> boxes_;   // kinds shown, in order
  std::deque<int> answers_;  // next answers (1 when empty)
  std::map<std::string, bool> flags_;
  std::optional<std::string> chosenFolder_;
  std::vector<FolderChoice> folderChoices_;  // what the window asked the chooser
  std::vector<std::string> openedUrls_;
  std::optional<uint64_t> freeBytes_;
  int launches_ = 0;
};

}  // namespace window_test
