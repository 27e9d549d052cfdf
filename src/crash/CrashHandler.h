#pragma once
// The crash handler: fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), an
// exception that nobody catches (std::terminate) and the CrashTest setting all end in
// one path. It releases the single-instance lock, writes a minidump next to the log
// (or into the temporary folder), logs what it did, and for downloader configurations
// 1 and 2 starts the program again with "-dmp <log file name>" so that a fresh process
// packs and uploads the diagnostic bundle.
//
// The path runs inside a signal handler, possibly while the crashing thread holds the
// heap lock: it never allocates or locks. Everything it needs (paths, the restart
// argument vector, the clock's offset to local time) is prepared beforehand.
#include <string>

namespace crash {

struct CrashHandlerOptions {
  // Releases the single-instance lock; true when one was held. Must be
  // async-signal-safe. May be null.
  bool (*releaseInstanceLock)() = nullptr;
  // The downloader id that names a dump written before the log path is known.
  // Must be async-signal-safe. May be null (id 0).
  int (*downloaderId)() = nullptr;
  // The program started again after a dump; empty: the running executable.
  std::string executablePath;
  // Folder for dumps written before the log path is known; empty: the temporary folder.
  std::string tempFolder;
  // The file version in dump names ("%d.%d.%d.%d").
  std::string fileVersion;
};

// Installs the handler (signals on an alternate stack, std::set_terminate). Calling it
// again replaces the options.
void InstallCrashHandler(const CrashHandlerOptions& options);

// The values the handler reads at crash time, kept current by the program (see
// CrashContextSink, which forwards the event queue's copies here).
void NoteLogFilePath(const std::string& logFilePath);
void NoteDownloaderConfig(int downloaderConfig);

// The CrashTest setting: enters the crash path at once, as a real crash would. Does
// not return.
[[noreturn]] void RaiseCrashTest();

// The dump path the handler would use now: "<log file>.dmp", or without a log
// "<temp folder><id>_<version>_<17-digit local time>.dmp".
std::string CurrentDumpPathForTesting();

// Test seam: called inside the handler after its first log line (a second crash there
// must not loop). Must be async-signal-safe.
void SetInHandlerHookForTesting(void (*hook)());

}  // namespace crash
