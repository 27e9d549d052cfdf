// A program that crashes on request, for the crash handler's tests. It installs the
// handler as Setup does and then crashes the way argv[1] names:
//   crash_child <mode> <downloader config> <log file path or "">
// Started again by the handler with "-dmp <log name>", it writes what it got into
// $CRASH_TEST_DIR/restart.txt (its arguments, and whether the instance lock was free).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash/CrashHandler.h"
#include "platform/InstanceLock.h"

namespace {

const char* const LOCK_NAME = "crash_child_instance";
platform::InstanceLock g_lock;

// The faults below are the point of this program: the undefined-behaviour sanitizer
// would stop the process with its own report before the signal reached the handler.
#define DELIBERATE_FAULT __attribute__((noinline, no_sanitize("undefined")))

bool ReleaseLock() { return g_lock.Release(); }

int DownloaderId() { return 321; }

DELIBERATE_FAULT void NullDereference() {
  volatile int* p = nullptr;
  *p = 42;
}

__attribute__((noinline)) void AbortHere() { std::abort(); }

DELIBERATE_FAULT void CrashInWorkerThread() {
  volatile int* p = nullptr;
  *p = 7;
}

// Overwrites the size of the heap's top chunk behind a small block; the next larger
// request finds the damage and aborts inside malloc, with the arena locked.
__attribute__((noinline)) void CrashInsideMalloc() {
  char* block = static_cast<char*>(std::malloc(24));
  *reinterpret_cast<volatile size_t*>(block + 24) = ~static_cast<size_t>(0xf);
  void* more = std::malloc(5000);
  std::free(more);
}

__attribute__((noinline)) void ThrowUncaught() { throw std::runtime_error("nobody catches this"); }

// Crashes with an address from $CRASH_TEST_ADDRESS in a buffer on its stack, as a
// request's code holds the proxy it is about to use.
DELIBERATE_FAULT void CrashHoldingAnAddress() {
  char address[512];
  const char* from = std::getenv("CRASH_TEST_ADDRESS");
  std::snprintf(address, sizeof address, "%s", from ? from : "");
  volatile char* keep = address;
  (void)keep[0];
  volatile int* p = nullptr;
  *p = 3;
}

DELIBERATE_FAULT void CrashAgainInsideHandler() {
  volatile int* p = nullptr;
  *p = 1;
}

int RecordRestart(int argc, char** argv) {
  const char* dir = std::getenv("CRASH_TEST_DIR");
  if (!dir) return 2;
  std::ofstream out(std::string(dir) + "/restart.txt");
  for (int i = 0; i < argc; ++i) out << "[" << argv[i] << "]\n";
  platform::InstanceLock lock;
  out << "lock " << (lock.Acquire(LOCK_NAME) == platform::InstanceLock::Result::Owned ? "free" : "held") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "-dmp") return RecordRestart(argc, argv);
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const char* dir = std::getenv("CRASH_TEST_DIR");

  g_lock.Acquire(LOCK_NAME);
  crash::CrashHandlerOptions options;
  options.releaseInstanceLock = ReleaseLock;
  options.downloaderId = DownloaderId;
  options.tempFolder = dir ? std::string(dir) + "/" : std::string();
  options.fileVersion = "1.2.3.4";
  crash::InstallCrashHandler(options);
  crash::NoteDownloaderConfig(std::atoi(argv[2]));
  if (*argv[3]) crash::NoteLogFilePath(argv[3]);

  if (mode == "null") NullDereference();
  if (mode == "abort") AbortHere();
  if (mode == "address") CrashHoldingAnAddress();
  if (mode == "thread") std::thread(CrashInWorkerThread).join();
  if (mode == "heap") {
    // A second thread, so that the heap really takes its locks.
    std::thread(CrashInsideMalloc).join();
  }
  if (mode == "terminate") ThrowUncaught();
  if (mode == "crashtest") crash::RaiseCrashTest();
  if (mode == "recursive") {
    crash::SetInHandlerHookForTesting(CrashAgainInsideHandler);
    NullDereference();
  }
  if (mode == "print-dump-path") {
    std::ofstream(std::string(dir) + "/dump-path.txt") << crash::CurrentDumpPathForTesting();
    return 0;
  }
  return 3;  // no crash happened
}
