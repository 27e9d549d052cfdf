/*
 * Keeps the install's percentage and state, logs each change and, on a desktop session, sends both
 * as a D-Bus signal. The setters store a new value under the mutex, release it, log, and then call
 * Changed(), which the launcher backend overrides to send the signal. A setter given the value
 * already kept returns early, so repeats cause neither log lines nor bus traffic.
 */
#include "Common/TaskbarProgress.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>

#include "Common/DBusDict.h"
#include "platform/Logging.h"

namespace {
const char* StateName(TaskbarState s) {
  switch (s) {
    case TaskbarState::NORMAL: return "normal";
    case TaskbarState::ERROR: return "error";
    default: return "off";
  }
}
}  // namespace

void LoggingTaskbarProgress::SetProgressValue(unsigned long long completed, unsigned long long total) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A zero total counts as 0 percent, which avoids the division, and completed is capped at
    // total: 50 of 200 gives 25, 300 of 200 gives 100.
    const int percent = total == 0 ? 0 : static_cast<int>(std::min(completed, total) * 100 / total);
    if (percent == percent_) return;
    percent_ = percent;
  }
  // The lock must be gone by here: Percent() and the launcher's Changed() take the same
  // non-recursive mutex and would deadlock.
  LOG(INFO) << " taskbar progress " << Percent() << "%";
  Changed();
}

void LoggingTaskbarProgress::SetProgressState(TaskbarState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state == state_) return;
    state_ = state;
  }
  LOG(INFO) << " taskbar progress state " << StateName(state);
  Changed();
}

int LoggingTaskbarProgress::Percent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return percent_;
}

TaskbarState LoggingTaskbarProgress::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

struct LauncherEntryTaskbarProgress::Bus {
  DBusConnection* connection = nullptr;
  ~Bus() {
    // The private connection was closed by its owner before this last reference goes.
    if (connection) dbus_connection_unref(connection);
  }
};

LauncherEntryTaskbarProgress::LauncherEntryTaskbarProgress(std::string applicationId)
    : applicationId_(std::move(applicationId)), bus_(std::make_unique<Bus>()) {
  DBusError error;
  dbus_error_init(&error);
  // A private connection to the address of this moment (libdbus would keep the first
  // session address it saw for the whole process); closing it leaves nothing shared.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    LOG(INFO) << " no session bus for the launcher progress";
    return;
  }
  bus_->connection = dbus_connection_open_private(address, &error);
  // A bus accepts no other messages before this registration. On failure the connection is closed,
  // released and nulled, so that ~Bus does not release it a second time and Connected() reports
  // false.
  if (bus_->connection && !dbus_bus_register(bus_->connection, &error)) {
    dbus_connection_close(bus_->connection);
    dbus_connection_unref(bus_->connection);
    bus_->connection = nullptr;
  }
  if (!bus_->connection) {
    LOG(INFO) << " no session bus for the launcher progress: " << (error.message ? error.message : "");
    dbus_error_free(&error);
    return;
  }
  // With this flag set, libdbus would end the whole process when the session bus goes away.
  dbus_connection_set_exit_on_disconnect(bus_->connection, false);
}

// The flush writes out signals still queued before the close; the last reference goes afterwards,
// when bus_ is destroyed.
LauncherEntryTaskbarProgress::~LauncherEntryTaskbarProgress() {
  if (bus_->connection) {
    dbus_connection_flush(bus_->connection);
    dbus_connection_close(bus_->connection);
  }
}

bool LauncherEntryTaskbarProgress::Connected() const { return bus_->connection != nullptr; }

void LauncherEntryTaskbarProgress::Changed() {
  if (!bus_->connection) return;
  int percent;
  TaskbarState state;
  {
    // Both values are copied under one lock, so the signal carries a pair that belonged together,
    // and the mutex is not held during bus calls.
    std::lock_guard<std::mutex> lock(mutex_);
    percent = percent_;
    state = state_;
  }
  DBusMessage* message = dbus_message_new_signal("/com/canonical/unity/launcherentry/setup",
                                                 "com.canonical.Unity.LauncherEntry", "Update");
  if (!message) return;
  DBusMessageIter args, dict;
  // The arguments are a string and then a dictionary of variants, in that order.
  dbus_message_iter_init_append(message, &args);
  const char* app = applicationId_.c_str();
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  // The signal takes a fraction, so 37 percent is sent as 0.37.
  const double progress = percent / 100.0;
  // libdbus reads a boolean as a 32-bit dbus_bool_t through the pointer, so a C++ bool would be
  // too small. ERROR sets both flags, NORMAL only the first.
  const dbus_bool_t visible = state != TaskbarState::NO_PROGRESS;
  const dbus_bool_t urgent = state == TaskbarState::ERROR;
  AppendDictEntry(&dict, "progress", DBUS_TYPE_DOUBLE, &progress);
  AppendDictEntry(&dict, "progress-visible", DBUS_TYPE_BOOLEAN, &visible);
  AppendDictEntry(&dict, "urgent", DBUS_TYPE_BOOLEAN, &urgent);
  dbus_message_iter_close_container(&args, &dict);
  dbus_connection_send(bus_->connection, message, nullptr);
  dbus_connection_flush(bus_->connection);
  dbus_message_unref(message);
}

std::unique_ptr<ITaskbarProgress> CreateTaskbarProgress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Only the variable is tested here; if connecting then fails, the launcher backend still keeps
  // and logs the values.
  if (address && *address)
    return std::make_unique<LauncherEntryTaskbarProgress>("application://quillmarch-setup.desktop");
  return std::make_unique<LoggingTaskbarProgress>();
}
