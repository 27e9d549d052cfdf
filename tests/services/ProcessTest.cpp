// Starting, finding and ending real processes; no shell anywhere.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ServicesFixture.h"
#include "TestPki.h"
#include "services/FuntionImpl.h"
#include "support/LogCapture.h"
#include "support/RecordingTelemetry.h"

namespace {

namespace fs = std::filesystem;
using namespace services_test;
using testing_support::LogCapture;

// Waits for something another process does (bounded; not a limit under test).
template <class F>
bool Eventually(F condition) {
  // 1000 tries 10 ms apart, about ten seconds; the check after the loop still counts a change made
  // during the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The helper copied to a path of the test's choosing.
fs::path InstallChild(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // A real copy and not a link: processes are matched by the file they run, so with a shared file
  // one test could find or end another's helper.
  fs::copy_file(SERVICES_CHILD, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// What the helper recorded: its working folder, then its arguments.
std::vector<std::string> Recorded(const fs::path& file) {
  std::string bytes = ReadBytes(file);
  std::vector<std::string> parts;
  size_t start = 0;
  // Each part ends with a zero byte, so "/x\0rec\0" gives "/x" and "rec", and two zero bytes in a
  // row give an empty argument. Bytes after the last zero are dropped.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      parts.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string Quote(const fs::path& p) { return "\"" + p.string() + "\""; }

// Signal 0 sends nothing and only checks that the pid exists. An ended child that nobody has
// waited for still counts as alive.
bool Alive(int pid) { return kill(pid, 0) == 0; }

class ProcessTest : public testing::Test {
 protected:
  // Runs before the members are destroyed, so the helpers are ended while dir_ still holds the
  // files they are matched by.
  void TearDown() override {
    // The fake launchers capture locals of the test body by reference, so none may stay installed
    // after it.
    platform::SetLauncherForTesting(nullptr);
    // Leave no helper behind, whatever failed.
    for (const auto& p : started_) FuntionImpl::FindProcessByFullPath(p.string(), true, false);
  }
  // Notes a program for TearDown to end and hands the path back, so the call can wrap
  // InstallChild.
  fs::path Started(const fs::path& p) {
    started_.push_back(p);
    return p;
  }
  testing_support::TempDir dir_;
  testing_support::RecordingTelemetry telemetry_;
  std::vector<fs::path> started_;
};

// The command holds quotes, a line end and shell syntax, and the helper writes down what it
// received. Only blanks outside quotes split, so $(touch pwned) arrives as the two words "$(touch"
// and "pwned)".
TEST_F(ProcessTest, ArgumentsReachTheChildAsData) {
  fs::path program = InstallChild(dir_ / "My App (x86)" / "rec.exe");
  fs::path out = dir_ / "out.bin";
  const std::string command = Quote(program) + " record " + Quote(out) +
                              " \"a b\" \"q\\\"uote\" ; $(touch pwned) `touch pwned2` \"line\nbreak\" it's \\\\srv";
  ASSERT_EQ(FuntionImpl::StartTargetMainExe(command, 1), 0);
  // The helper renames its finished record into place, so once the file exists it is complete.
  ASSERT_TRUE(Eventually([&] { return fs::exists(out); }));
  std::vector<std::string> seen = Recorded(out);
  ASSERT_GE(seen.size(), 2u);
  // Arguments hold a "/", so the start folder is the program's own.
  EXPECT_EQ(seen[0], (dir_ / "My App (x86)").string());
  std::vector<std::string> args(seen.begin() + 1, seen.end());
  EXPECT_EQ(args, (std::vector<std::string>{program.string(), "record", out.string(), "a b", "q\"uote", ";", "$(touch",
                                            "pwned)", "`touch", "pwned2`", "line\nbreak", "it's", "\\\\srv"}));
  // A shell would have run touch in the start folder, so that is where its files would show up.
  EXPECT_FALSE(fs::exists(dir_ / "My App (x86)" / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "My App (x86)" / "pwned)"));
  EXPECT_TRUE(telemetry_.Events().empty());
}

TEST_F(ProcessTest, StartsInTheProgramFolderWithItsSeparator) {
  fs::path program = InstallChild(dir_ / "app dir" / "rec.exe");
  // No "/" in the arguments: the folder is the text up to the program's last separator.
  fs::path out = dir_ / "app dir" / "args.bin";
  // The relative name makes the helper write into its working folder, so finding the file at out
  // already proves the folder. getcwd gives the path without the trailing separator.
  const std::string command = Quote(program) + " record args.bin";
  ASSERT_EQ(FuntionImpl::StartTargetMainExe(command, 1), 0);
  ASSERT_TRUE(Eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(Recorded(out).at(0), (dir_ / "app dir").string());
}

// With 1 as the second argument the command is run; with 0, as in the tests below, its path is
// shown to the user instead. A failed start sends the Windows error number as the telemetry value.
TEST_F(ProcessTest, MissingProgramReportsFileNotFound) {
  LogCapture log;
  EXPECT_EQ(FuntionImpl::StartTargetMainExe(Quote(dir_ / "missing.exe") + " -x", 1), -1);
  EXPECT_TRUE(telemetry_.HasGa4("Other", "StartWindowError", "2"));
  EXPECT_TRUE(log.Contains("CreateProcess failed3 (2)"));
}

// Without any execute bit exec refuses the file even for root, so the result does not depend on
// who runs the tests.
TEST_F(ProcessTest, ProgramThatIsNotExecutableReportsAccessDenied) {
  fs::path program = dir_ / "data.exe";
  WriteBytes(program, "not a program");
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(FuntionImpl::StartTargetMainExe(Quote(program), 1), -1);
  EXPECT_TRUE(telemetry_.HasGa4("Other", "StartWindowError", "5"));
}

TEST_F(ProcessTest, ShowingAMissingPathSendsTwoAndStartsNothing) {
  std::vector<platform::SpawnRequest> launched;
  // Records the request and starts nothing. A default SpawnResult counts as success, so the -1
  // below comes from the path check and not from the launcher.
  platform::SetLauncherForTesting([&](const platform::SpawnRequest& r) {
    launched.push_back(r);
    return platform::SpawnResult{};
  });
  LogCapture log;
  EXPECT_EQ(FuntionImpl::StartTargetMainExe(Quote(dir_ / "gone"), 0), -1);
  // Comparing the whole list also shows that nothing else was sent.
  EXPECT_EQ(telemetry_.Ga4Lines(), std::vector<std::string>{"Other/StartWindowError/2"});
  EXPECT_TRUE(log.Contains(" CreateProcess failed1 (2)"));
  EXPECT_TRUE(launched.empty());
}

TEST_F(ProcessTest, ShowingAFolderOpensItAsOneArgument) {
  std::vector<platform::SpawnRequest> launched;
  platform::SetLauncherForTesting([&](const platform::SpawnRequest& r) {
    launched.push_back(r);
    return platform::SpawnResult{};
  });
  // The blank, the semicolon and $(x) would break the name apart if it passed through a shell; it
  // must arrive as one argv entry.
  fs::path folder = dir_ / "a folder; $(x)";
  fs::create_directories(folder);
  EXPECT_EQ(FuntionImpl::StartTargetMainExe(Quote(folder), 0), 0);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].argv, (std::vector<std::string>{"xdg-open", folder.string()}));
  EXPECT_TRUE(telemetry_.Events().empty());
}

TEST_F(ProcessTest, ShowingAFileSelectsItInTheFileManager) {
  std::vector<platform::SpawnRequest> launched;
  platform::SetLauncherForTesting([&](const platform::SpawnRequest& r) {
    launched.push_back(r);
    return platform::SpawnResult{};
  });
  fs::path file = dir_ / "it's, [a] file";
  WriteBytes(file, "x");
  EXPECT_EQ(FuntionImpl::StartTargetMainExe(Quote(file), 0), 0);
  ASSERT_EQ(launched.size(), 1u);
  ASSERT_GE(launched[0].argv.size(), 2u);
  EXPECT_EQ(launched[0].argv[0], "gdbus");
  // The URI is the last argument but one. gdbus parses its arguments as GVariant text, where a
  // bare quote, comma or bracket from the file name could end the string or list early, so these
  // must arrive percent-encoded.
  const std::string uri = launched[0].argv[launched[0].argv.size() - 2];
  EXPECT_NE(uri.find("it%27s%2C%20%5Ba%5D%20file"), std::string::npos) << uri;
}

TEST_F(ProcessTest, FileManagerFailureIsReported) {
  platform::SetLauncherForTesting([](const platform::SpawnRequest&) {
    platform::SpawnResult r;
    r.error = 2;
    return r;
  });
  EXPECT_EQ(FuntionImpl::StartTargetMainExe(Quote(dir_.path()), 0), -1);
  EXPECT_TRUE(telemetry_.HasGa4("Other", "StartWindowError", "2"));
}

// A process is matched by the file it runs: any spelling or hard link of that file,
// never another file of a similar name (paths are case-sensitive here).
TEST_F(ProcessTest, FindsAndEndsAProcessOnlyByTheFileItRuns) {
  fs::path program = Started(InstallChild(dir_ / "Finder App" / "finder.exe"));
  ASSERT_EQ(FuntionImpl::StartTargetMainExe(Quote(program) + " sleep", 1), 0);
  int pid = -1;
  // The condition also stores the pid. Polling is needed because a new process takes a moment to
  // appear under its own program file.
  ASSERT_TRUE(
      Eventually([&] { return (pid = FuntionImpl::FindProcessByFullPath(program.string(), false, false)) > 0; }));
  fs::create_directories(dir_ / "linked");
  // A hard link is the same file under a second name, while the copy below is a file of its own
  // with equal content.
  fs::create_hard_link(program, dir_ / "linked" / "finder.exe");
  struct Case {
    fs::path path;
    bool found;
  } cases[] = {
      {InstallChild(dir_ / "elsewhere" / "finder.exe"), false},  // a copy is another program
      {dir_ / "Finder App" / "FINDER.EXE", false},
      {dir_ / "finder app" / "finder.exe", false},
      {dir_ / "Finder App" / "." / "finder.exe", true},
      {dir_ / "linked" / "finder.exe", true},
  };
  for (const auto& c : cases) {
    // Paths that must not match are searched with the kill flag set, so a wrong match would end
    // the helper and fail the Alive check. Paths that must match are only looked up, because the
    // later cases still need the process.
    EXPECT_EQ(FuntionImpl::FindProcessByFullPath(c.path.string(), !c.found, false), c.found ? pid : -1) << c.path;
    EXPECT_TRUE(Alive(pid)) << c.path;
  }
  LogCapture log;
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(program.string(), true, false), pid);
  EXPECT_TRUE(log.Contains(" Find proc: " + std::to_string(pid)));
  EXPECT_TRUE(log.Contains(" Kill proc: 1, 0"));
  EXPECT_TRUE(Eventually([&] { return !Alive(pid); }));
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(program.string(), false, false), -1);
}

// download/product.exe is not created and product.tmp runs from another folder, so the two share
// only the name before the extension. That is enough with the last argument true, and not without
// it.
TEST_F(ProcessTest, FindsTheTmpTwinWhenAsked) {
  fs::path tmp = Started(InstallChild(dir_ / "is-temp" / "product.tmp"));
  const fs::path exe = dir_ / "download" / "product.exe";
  ASSERT_EQ(FuntionImpl::StartTargetMainExe(Quote(tmp) + " sleep", 1), 0);
  int pid = -1;
  ASSERT_TRUE(Eventually([&] { return (pid = FuntionImpl::FindProcessByFullPath(exe.string(), false, true)) > 0; }));
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(exe.string(), false, false), -1);  // not without alsoTmp
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(exe.string(), true, true), pid);
  EXPECT_TRUE(Eventually([&] { return !Alive(pid); }));
}

TEST_F(ProcessTest, NeverFindsItself) {
  char self[4096] = "";
  // readlink adds no terminating zero, so the length it returns is used to build the string.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // Other copies of this test program may run beside it (parallel test runs), so
  // nothing is ended here; whatever is found, it is not this process.
  const int found = FuntionImpl::FindProcessByFullPath(std::string(self, static_cast<size_t>(n)), false, true);
  EXPECT_NE(found, getpid());
  EXPECT_NE(found, -2);
}

TEST_F(ProcessTest, NeverEndsItself) {
  // A private copy, so no other test's helper shares its path.
  fs::path program = InstallChild(dir_ / "self" / "finder.exe");
  // The helper searches for its own file with the kill flag set. Exit code 0 means that it lived
  // on and got -1.
  EXPECT_EQ(RunTool({program.string(), "findself"}), 0);
}

TEST(Processes, ListHoldsThisProcess) {
  auto list = platform::ListProcesses();
  ASSERT_TRUE(list.has_value());
  bool found = false;
  for (const auto& e : *list) found = found || e.pid == getpid();
  EXPECT_TRUE(found);
}

// A child that has ended but is not yet reaped runs nothing: it is not listed (its short
// name would otherwise pass for a running program of that name).
TEST(Processes, AnEndedChildNotYetReapedIsNotListed) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Its end is seen once waitid can tell, without reaping it.
  siginfo_t info{};
  ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
  auto list = platform::ListProcesses();
  ASSERT_TRUE(list.has_value());
  for (const auto& e : *list) EXPECT_NE(e.pid, child);
  waitpid(child, nullptr, 0);
}

TEST(Processes, ChildWaitGivesTheExitCode) {
  testing_support::TempDir dir;
  // The helper doesn't know this mode and falls through to its final return of 2.
  platform::SpawnResult r = platform::Spawn({{SERVICES_CHILD, "unknown-mode"}, dir.path().string()});
  ASSERT_EQ(r.error, 0);
  ASSERT_TRUE(r.child.Wait(60000));
  EXPECT_EQ(r.child.ExitCode(), 2);
  // A missing start folder has an error of its own, 267 (invalid directory name), apart from the 2
  // for a missing program.
  EXPECT_EQ(platform::Spawn({{SERVICES_CHILD}, (dir / "no-such-folder").string()}).error, 267);
}

}  // namespace
