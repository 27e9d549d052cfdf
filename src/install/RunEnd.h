#pragma once
// The end of an install run once the window's message loop has ended: whatever way the
// window went, the run stops, and nothing is destroyed while a thread of it still runs.
#include <cstdint>
#include <functional>

#include "install/InstallWindow.h"

namespace install {

// Threads of a run that was asked to stop end within about a second (each transfer at
// its next progress call); this bounds the wait for one that does not.
inline constexpr std::int64_t RUN_STOP_LIMIT_MS = 1500;

// Asks the flow's run to stop and waits up to limitMs for its threads. When they have
// ended, destroy() tears down the window and the flow and EndRun returns. When one is
// still running it still uses them, so nothing is destroyed: beforeExit() (flushing
// what must reach the disk or the network) runs and the process ends here with status
// 0, as the system would end it; the single-instance lock goes with the process, so
// only once no thread of the run is left.
void EndRun(IInstallFlow& flow, std::int64_t limitMs, const std::function<void()>& destroy,
            const std::function<void()>& beforeExit);

}  // namespace install
