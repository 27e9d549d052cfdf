#pragma once
// The life of the process from entry to exit: run mode, pre-read, single instance,
// work folder, telemetry identity, main window, ordered shutdown. Always returns 0.
#include <cstdint>
#include <string>

#include "Common/StartupHooks.h"
#include "platform/Sync.h"

// args: the whole argument string after the program name.
int RunStartup(const std::string& args, const StartupHooks& hooks);

// The single-instance lock held by this process, released by the crash handler (or
// the automatic-mode restart) so that a new instance can start at once.
// Async-signal-safe. True when this process held it.
bool ReleaseInstanceMutex();
// The downloader id start-up read (0 until then); the crash handler names dumps with it.
int PublishedDownloaderId();
// "QM_UI_Frame_<id>", or empty when the configuration has no downloader id.
std::string PublishedWindowClassName();

// The main window's five worker-thread slots, joined in order, each bounded; a
// thread that misses its limit is detached (and logged by JoinableThread).
inline constexpr int64_t THREAD_EXIT_LIMIT_MS = 600000;
void WaitForAllThreadExit(platform::JoinableThread* const (&slots)[5], int64_t limitMs = THREAD_EXIT_LIMIT_MS);
