#pragma once
// A test's own session made the program's for the scope: code that is handed none (the
// signature check's roots, the window's requests) then uses it; the desktop's comes back
// after.
#include <memory>

#include "platform/Session.h"

namespace testing_support {

// A session of a test's own: every request direct (no desktop proxy, nothing remembered),
// the machine's certificate store, the given clock and sink (null: the process's).
inline std::shared_ptr<platform::Session> TestSession(platform::IClock* clock = nullptr,
                                                      platform::ITelemetrySink* telemetry = nullptr) {
  return std::make_shared<platform::Session>(platform::Session::Parts{{}, castore::System(), clock, telemetry, {}});
}

class ScopedProgramSession {
 public:
  explicit ScopedProgramSession(std::shared_ptr<platform::Session> session) : session_(std::move(session)) {
    platform::SetProgramSession(session_);
  }
  ~ScopedProgramSession() { platform::SetProgramSession(nullptr); }
  ScopedProgramSession(const ScopedProgramSession&) = delete;
  ScopedProgramSession& operator=(const ScopedProgramSession&) = delete;
  platform::Session& operator*() const { return *session_; }
  const std::shared_ptr<platform::Session>& get() const { return session_; }

 private:
  std::shared_ptr<platform::Session> session_;
};

}  // namespace testing_support
