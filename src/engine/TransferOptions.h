#pragma once
// Settings that every transfer of one download shares.
#include <atomic>
#include <memory>
#include <string>

struct TransferOptions {
  // A transfer that receives nothing for this long ends (a slow line is no failure).
  long silenceLimitSeconds = 20;
  // Extra trusted certificates (PEM file) besides the system's; empty for none.
  // Verification stays on either way.
  std::string caFile;
  // Raised when the user ends the run: every transfer that shares it ends at its next
  // progress call (libcurl makes one at least about once a second, even when idle).
  std::shared_ptr<const std::atomic<bool>> stop;

  bool StopRequested() const { return stop && stop->load(); }
};
