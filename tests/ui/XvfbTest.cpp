// One real window: an X server started here, a button clicked with xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace ui_test {
namespace {

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// A child process with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  ~Child() { Stop(); }
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
  }
};

bool Spawn(Child& child, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int passFd = -1) {
  int pipeFd[2];
  if (pipe2(pipeFd, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, passFd, 3);
  std::vector<std::string> env;
  // An inherited variable that is set again (DISPLAY) must not shadow the new value.
  auto overridden = [&](const char* entry) {
    std::string_view item(entry);
    for (const std::string& e : extraEnv)
      if (item.substr(0, item.find('=') + 1) == std::string_view(e).substr(0, e.find('=') + 1)) return true;
    return item.starts_with("WAYLAND_DISPLAY=");
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  for (auto& e : extraEnv) env.push_back(e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int rc = posix_spawnp(&child.pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pipeFd[1]);
  child.out = pipeFd[0];
  if (rc != 0) child.pid = -1;
  return rc == 0;
}

// Reads one line, waiting at most `ms` real milliseconds (external processes only).
bool ReadLine(int fd, std::string& buffer, std::string& line, int ms) {
  for (int waited = 0; waited <= ms;) {
    size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    waited += 100;
    if (r > 0) {
      char chunk[256];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  return false;
}

// The next line that starts with one of the child's own words (its log lines are skipped).
bool ReadReport(int fd, std::string& buffer, std::string& line, int ms) {
  while (ReadLine(fd, buffer, line, ms)) {
    if (line.rfind("host ", 0) == 0 || line.rfind("ready ", 0) == 0 || line == "click") return true;
  }
  return false;
}

TEST(XvfbTest, RealWindowButtonClickedWithXdotool) {
  if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed; the real-window test is skipped";
  testing_support::TempDir dir;
  dir.Write("InstallCustom.xml", R"(<Window size="400,120" bkcolor="#ffffffff">
  <Font id="0" name="Tahoma" size="14"/>
  <VerticalLayout>
    <Control height="40"/>
    <HorizontalLayout height="40"><Control/><Button name="install_btn" width="200" text="Install" bkcolor="#ff28bf74"
      hotbkcolor="#ff1e9c5e" textcolor="#ffffffff" font="0"/><Control/></HorizontalLayout>
    <Control/>
  </VerticalLayout>
</Window>)");

  // The X server picks a free display and writes its number to fd 3.
  int displayPipe[2];
  ASSERT_EQ(pipe(displayPipe), 0);
  Child xvfb;
  ASSERT_TRUE(Spawn(xvfb, {"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, displayPipe[1]));
  close(displayPipe[1]);
  std::string displayBuffer, displayNumber;
  bool started = ReadLine(displayPipe[0], displayBuffer, displayNumber, 20000);
  close(displayPipe[0]);
  ASSERT_TRUE(started) << "Xvfb did not report a display";
  std::string display = "DISPLAY=:" + displayNumber;

  std::filesystem::path shot = dir / "real-window.png";
  Child app;
  ASSERT_TRUE(Spawn(app, {UI_XVFB_CHILD, dir.path().string(), shot.string()}, {display, "SETUP_UI_HOST=sdl"}));
  std::string buffer, line;
  ASSERT_TRUE(ReadReport(app.out, buffer, line, 20000));
  EXPECT_EQ(line, "host sdl");
  ASSERT_TRUE(ReadReport(app.out, buffer, line, 20000));
  ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "ready %d %d", &x, &y), 2);

  bool clicked = false;
  for (int attempt = 0; attempt < 5 && !clicked; ++attempt) {
    Child tool;
    ASSERT_TRUE(Spawn(tool, {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, {display}));
    int status = 0;
    waitpid(tool.pid, &status, 0);
    tool.pid = -1;
    clicked = ReadReport(app.out, buffer, line, 2000) && line == "click";
  }
  EXPECT_TRUE(clicked) << "the window never reported the click";
  // The window closes itself after the click; a child still running is stopped by ~Child.
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(app.pid, &status, WNOHANG) == app.pid) {
      app.pid = -1;
      break;
    }
    usleep(100000);
  }
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 500u);
  xvfb.Stop();
}

}  // namespace
}  // namespace ui_test
