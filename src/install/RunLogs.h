#pragma once
// The logs that runs leave in their download folder: each start writes one
// ("<name>_<17-digit launch stamp>.log"); only the newest few are kept.
#include <cstddef>
#include <string>

namespace install {

// Logs of earlier runs kept beside the one a new run is about to write.
inline constexpr size_t EARLIER_RUN_LOGS_KEPT = 4;

// Removes all but the `keep` newest run logs in `folder` (newest by launch stamp).
// Only files named like a run log are touched; returns how many were removed.
size_t PruneRunLogs(const std::string& folder, size_t keep = EARLIER_RUN_LOGS_KEPT);

}  // namespace install
