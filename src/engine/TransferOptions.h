#pragma once
// Settings that every transfer of one download shares.
#include <string>

struct TransferOptions {
  // A transfer that receives nothing for this long ends (a slow line is no failure).
  long silenceLimitSeconds = 20;
  // Extra trusted certificates (PEM file) besides the system's; empty for none.
  // Verification stays on either way.
  std::string caFile;
};
