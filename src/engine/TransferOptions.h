#pragma once
// Settings that every transfer of one download shares.
#include <atomic>
#include <memory>
#include <string>

#include "platform/Session.h"

struct TransferOptions {
  // A transfer that receives nothing for this long ends (a slow line is no failure).
  long silenceLimitSeconds = 20;
  // Extra trusted certificates (PEM file) besides the system's; empty for none.
  // Verification stays on either way.
  std::string caFile;
  // The session the transfers go through: its proxies, its certificate store, its clock
  // and its stop token, raised when the user ends the run (every transfer of the session
  // ends at its next progress call; libcurl makes one at least about once a second, even
  // when idle). Empty: the program's session.
  std::shared_ptr<platform::Session> session;

  // Fills in the program's session when none was given (done once where a download or a
  // transfer tool starts, so that every thread of it reads the same one).
  void ResolveSession() {
    if (!session) session = platform::ProgramSession();
  }
  bool StopRequested() const { return session && session->StopRequested(); }
};
