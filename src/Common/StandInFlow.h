#pragma once
// The install flow a window gets when it is given none: every install ends at once as
// a download without a usable URL (result 14), so the window's failure path runs.
#include <atomic>

#include "install/InstallWindow.h"

class StandInFlow final : public install::IInstallFlow {
 public:
  static constexpr unsigned EC_NO_URL = 14;
  explicit StandInFlow(install::IInstallWindow& window) : window_(window) {}
  int BeginInstallTask() override;
  void OnTimer(int) override {}
  void DeleteDownloadedFiles() override {}
  void IncreaseRequestCounter() override {}
  void OnWindowClosing() override {}
  std::string UsedUrl() const override { return {}; }
  bool Retried() const override { return retried_; }
  void SetRetried(bool retried) override { retried_ = retried; }

 private:
  install::IInstallWindow& window_;
  std::atomic<bool> retried_{false};
};
