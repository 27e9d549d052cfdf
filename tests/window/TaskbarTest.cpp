// Taskbar progress: the logging backend, and the launcher entry's Update signal on a
// private session bus, read back with dbus-monitor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Common/TaskbarProgress.h"
#include "support/LogCapture.h"
#include "support/OutputChild.h"
#include "support/TempDir.h"

namespace {

// Value and state are kept apart: setting one leaves the other as it was, so the percentage is
// still 43 after the state becomes NORMAL.
TEST(TaskbarTest, LoggingBackendKeepsValueAndState) {
  testing_support::LogCapture log;
  LoggingTaskbarProgress t;
  EXPECT_EQ(TaskbarState::NO_PROGRESS, t.State());
  t.SetProgressValue(43, 100);
  t.SetProgressState(TaskbarState::NORMAL);
  EXPECT_EQ(43, t.Percent());
  EXPECT_EQ(TaskbarState::NORMAL, t.State());
  t.SetProgressValue(150, 100);  // more than the total is the total
  EXPECT_EQ(100, t.Percent());
  // A total of 0 has no share to work out, so the percentage must come out as 0.
  t.SetProgressValue(5, 0);
  EXPECT_EQ(0, t.Percent());
  t.SetProgressState(TaskbarState::ERROR);
  // The capture holds all lines since it was made, so the 43% line is still found after the later
  // values.
  EXPECT_TRUE(log.Contains(" taskbar progress 43%"));
  EXPECT_TRUE(log.Contains(" taskbar progress state error"));
}

TEST(TaskbarTest, NoSessionBusMeansLoggingOnly) {
  testing_support::TempDir dir;
  // Nothing listens at this path in a fresh folder, so connecting fails and a desktop bus of the
  // machine is not touched.
  const std::string address = "unix:path=" + (dir / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  LauncherEntryTaskbarProgress t("application://quillmarch-setup.desktop");
  EXPECT_FALSE(t.Connected());
  // The value is kept even without a connection, so callers need not ask Connected() first.
  t.SetProgressValue(10, 100);
  EXPECT_EQ(10, t.Percent());
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_NE(nullptr, dynamic_cast<LoggingTaskbarProgress*>(CreateTaskbarProgress().get()));
}

// Three parties meet on one bus: the daemon, the monitor and the object under test. Each step
// waits for the one before it, since a signal sent before the monitor listens would be lost.
TEST(TaskbarTest, LauncherEntryUpdateOnThePrivateSessionBus) {
  if (!testing_support::OnPath("dbus-daemon") || !testing_support::OnPath("dbus-monitor"))
    GTEST_SKIP() << "dbus-daemon or dbus-monitor is not installed";
  testing_support::TempDir dir;
  // The bus lives in the test's own folder: no shared or abstract socket.
  const std::string listen = "unix:path=" + (dir / "bus").string();
  testing_support::OutputChild daemon;
  // With --nofork the daemon stays this child process, and --print-address=1 writes its address to
  // standard output, where the next step waits for the line end.
  ASSERT_TRUE(daemon.Start({"dbus-daemon", "--session", "--nofork", "--address=" + listen, "--print-address=1"}, {}));
  ASSERT_TRUE(daemon.WaitFor("\n", 10000)) << "dbus-daemon gave no address";
  // The address is the first output line, cut before its line end.
  const std::string address = daemon.Transcript().substr(0, daemon.Transcript().find('\n'));
  testing_support::OutputChild monitor;
  ASSERT_TRUE(monitor.Start(
      {"dbus-monitor", "--address", address, "type='signal',interface='com.canonical.Unity.LauncherEntry'"}, {}));
  // A connection that turns into a monitor gives up its bus name, so this line shows that
  // dbus-monitor is now listening.
  ASSERT_TRUE(monitor.WaitFor("member=NameLost", 10000)) << monitor.Transcript();

  // The variable is needed only while the connection is made. It is removed at once so that it
  // does not reach later tests.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  std::unique_ptr<ITaskbarProgress> taskbar = CreateTaskbarProgress();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto* launcher = dynamic_cast<LauncherEntryTaskbarProgress*>(taskbar.get());
  ASSERT_NE(nullptr, launcher);
  ASSERT_TRUE(launcher->Connected());
  taskbar->SetProgressValue(42, 100);
  taskbar->SetProgressState(TaskbarState::NORMAL);
  taskbar->SetProgressState(TaskbarState::ERROR);
  taskbar->SetProgressState(TaskbarState::NO_PROGRESS);
  // Each signal's dictionary ends with a closing bracket line.
  ASSERT_TRUE(monitor.WaitFor("\n   ]", 10000, 4)) << monitor.Transcript();
  // Four Update signals: the value, then normal, error and off.
  std::vector<std::string> signals;
  // Cuts the transcript into one piece per signal, each from its "member=Update" to the next one.
  // The last piece has no next one and runs to the end.
  for (size_t at = monitor.Transcript().find("member=Update"); at != std::string::npos;) {
    const size_t next = monitor.Transcript().find("member=Update", at + 1);
    signals.push_back(monitor.Transcript().substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(4u, signals.size()) << monitor.Transcript();
  // The line after `string "key"` holds the variant's value.
  auto has = [](const std::string& s, const std::string& key, const std::string& value) {
    // The quotes are part of the search, so "progress" does not match the longer key
    // "progress-visible".
    const size_t k = s.find("string \"" + key + "\"");
    if (k == std::string::npos) return false;
    // For the key "progress" the line taken is the one below it, which should hold a variant with
    // double 0.42.
    const size_t lineStart = s.find('\n', k) + 1;
    const std::string line = s.substr(lineStart, s.find('\n', lineStart) - lineStart);
    return line.find("variant") != std::string::npos && line.find(value) != std::string::npos;
  };
  EXPECT_NE(std::string::npos, signals[0].find("string \"application://quillmarch-setup.desktop\""));
  EXPECT_TRUE(has(signals[0], "progress", "double 0.42")) << signals[0];
  // The first signal comes from setting the value alone, with no state set yet, so the bar is
  // still hidden.
  EXPECT_TRUE(has(signals[0], "progress-visible", "boolean false")) << signals[0];
  EXPECT_TRUE(has(signals[1], "progress-visible", "boolean true")) << signals[1];
  EXPECT_TRUE(has(signals[1], "urgent", "boolean false")) << signals[1];
  EXPECT_TRUE(has(signals[2], "urgent", "boolean true")) << signals[2];
  // A change of state sends the value again: 42 of 100 is still 0.42 in the error signal.
  EXPECT_TRUE(has(signals[2], "progress", "double 0.42")) << signals[2];
  EXPECT_TRUE(has(signals[3], "progress-visible", "boolean false")) << signals[3];
}

}  // namespace
