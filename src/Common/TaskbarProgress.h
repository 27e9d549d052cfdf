#pragma once
// The taskbar button's progress: the value and state of the install, mirrored for the
// desktop. Every backend keeps and logs them; on a desktop session the launcher entry
// of the program also gets them over the session bus (docks and task managers show it).
#include <memory>
#include <mutex>
#include <string>

enum class TaskbarState { NO_PROGRESS, NORMAL, ERROR };

class ITaskbarProgress {
 public:
  virtual ~ITaskbarProgress() = default;
  virtual void SetProgressValue(unsigned long long completed, unsigned long long total) = 0;
  virtual void SetProgressState(TaskbarState state) = 0;
};

// Keeps the value (percent) and the state, and logs each change.
class LoggingTaskbarProgress : public ITaskbarProgress {
 public:
  void SetProgressValue(unsigned long long completed, unsigned long long total) override;
  void SetProgressState(TaskbarState state) override;
  int Percent() const;
  TaskbarState State() const;

 protected:
  // Called after each change with the values now kept.
  virtual void Changed() {}
  mutable std::mutex mutex_;
  int percent_ = 0;
  TaskbarState state_ = TaskbarState::NO_PROGRESS;
};

// Also sends com.canonical.Unity.LauncherEntry.Update for the application id
// ("application://<desktop file>") with progress, progress-visible and urgent (the
// error state) on the session bus. Without a session bus it only logs.
class LauncherEntryTaskbarProgress : public LoggingTaskbarProgress {
 public:
  explicit LauncherEntryTaskbarProgress(std::string applicationId);
  ~LauncherEntryTaskbarProgress() override;
  bool Connected() const;

 protected:
  void Changed() override;

 private:
  struct Bus;
  std::string applicationId_;
  std::unique_ptr<Bus> bus_;
};

// The backend for this process: the launcher entry when DBUS_SESSION_BUS_ADDRESS is
// set, otherwise logging only.
std::unique_ptr<ITaskbarProgress> CreateTaskbarProgress();
