#include "config/LogSetup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/Logging.h"
#include "support/RecordingTelemetry.h"
#include "support/TempDir.h"

namespace {

TEST(LogSetupTest, FileLinesHaveTheConfiguredForm) {
  testing_support::RecordingTelemetry telemetry;
  platform::SetTelemetry(&telemetry);
  testing_support::TempDir dir;
  const std::string path = (dir / "run.log").string();
  logsetup::ConfigureLogging(path);
  LOG(INFO) << " Wait exit 1";
  el::Loggers::getLogger("default")->flush();
  // Telemetry and logging are put back before the checks, so a failed check cannot leave them
  // changed.
  platform::SetTelemetry(nullptr);
  logsetup::ResetLoggingToDefaults();
  EXPECT_EQ(telemetry.GetLogFilePath(), path);
  std::string text = testing_support::ReadWholeFile(path);
  // There are two blanks before the message: one ends the configured prefix, the other belongs to
  // the logged text.
  std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}--\[Thread\]\(\d+\)  Wait exit 1\n)");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
  EXPECT_TRUE(el::Loggers::hasFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog));
  EXPECT_FALSE(el::Loggers::hasFlag(el::LoggingFlag::LogDetailedCrashReason));
}

TEST(LogSetupTest, BeforeSetUpOnlyStandardOutputWithLibraryFormat) {
  // An earlier test may have configured logging, so the starting state is set here.
  logsetup::ResetLoggingToDefaults();
  testing::internal::CaptureStdout();
  LOG(INFO) << " early line";
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" INFO [default]  early line"), std::string::npos) << out;
}

TEST(LogSetupTest, UnwritableFolderKeepsStandardOutput) {
  testing::internal::CaptureStdout();
  // Folders cannot be created under /proc, even by root, so opening the file fails on any account.
  logsetup::ConfigureLogging("/proc/no-such-folder/x.log");
  LOG(INFO) << " still here";
  std::string out = testing::internal::GetCapturedStdout();
  logsetup::ResetLoggingToDefaults();
  EXPECT_NE(out.find("log file cannot be opened"), std::string::npos) << out;
  EXPECT_NE(out.find("--[Thread]("), std::string::npos);
  EXPECT_NE(out.find(" still here"), std::string::npos);
}

TEST(LogSetupTest, FileThatStopsTakingLinesFallsBackToStandardError) {
  // /dev/full opens but refuses every write with "no space left", as a full disk does.
  logsetup::ConfigureLogging("/dev/full");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    LOG(INFO) << " line " << i;
    // A full device reports its error when the buffer is written out, so flushing per line lets
    // the fallback start early enough to catch the last line.
    el::Loggers::getLogger("default")->flush();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  logsetup::ResetLoggingToDefaults();
  EXPECT_NE(err.find("log file cannot be written, the log goes to standard error: /dev/full"), std::string::npos)
      << err;
  EXPECT_NE(err.find("--[Thread]("), std::string::npos) << err;
  EXPECT_NE(err.find(" line 2"), std::string::npos) << err;
}

// No download folder: the log goes to the user's runtime folder when it is private, else
// every line to standard error.
TEST(LogSetupTest, FallbackIsThePrivateRuntimeFolderElseStandardError) {
  testing_support::TempDir dir;
  const std::filesystem::path runtime = dir / "run";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string path = logsetup::FallbackLogFilePath("Setup_20270103101500000.log");
  EXPECT_EQ(path, (runtime / "quillmarch-setup" / "Setup_20270103101500000.log").string());
  EXPECT_EQ(::access((runtime / "quillmarch-setup").c_str(), W_OK), 0);
  EXPECT_EQ(logsetup::FallbackLogFilePath("../escape.log"), "");
  // A runtime folder that others may enter is no place for the log; nor is none at all.
  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(logsetup::FallbackLogFilePath("Setup_20270103101500000.log"), "");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(logsetup::FallbackLogFilePath("Setup_20270103101500000.log"), "");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logsetup::ConfigureLoggingToStandardError();
  LOG(INFO) << " no work folder: /home/me/.cache/quillmarch-setup/temp cannot be made";
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  logsetup::ResetLoggingToDefaults();
  EXPECT_NE(err.find("--[Thread]("), std::string::npos) << err;
  EXPECT_NE(err.find(" no work folder: /home/me/.cache"), std::string::npos) << err;
  EXPECT_EQ(out.find(" no work folder"), std::string::npos) << out;  // once, on standard error
}

TEST(LogSetupTest, LogFilePathAndTimestamp) {
  // Fields are padded with zeros: 9 becomes 09, and 42 milliseconds become 042.
  EXPECT_EQ(logsetup::FormatTimestamp({2026, 12, 14, 9, 5, 7, 42}), "20261214090507042");
  EXPECT_EQ(logsetup::LogFilePath("/tmp/Foo", "Foo_20261214090507042.exe"), "/tmp/Foo/Foo_20261214090507042.log");
  // The last four characters are replaced by ".log"; a name shorter than that leaves just the
  // extension.
  EXPECT_EQ(logsetup::LogFilePath("/tmp/Foo", "ab"), "/tmp/Foo/.log");
}

}  // namespace
