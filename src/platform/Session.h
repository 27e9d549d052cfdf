#pragma once
// What a request of the program takes from its surroundings, in one object: the proxy
// router (the desktop's proxies, the logins, the route that worked), the certificate
// store, the clock, the telemetry sink and the stop token of the run. Code that sends a
// request is handed a session; the program builds one at start, a test builds its own.
#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "castore/CaStore.h"
#include "platform/Clock.h"
#include "platform/ProxyRoutes.h"
#include "platform/TelemetrySink.h"

namespace platform {

class Session {
 public:
  struct Parts {
    // Empty: every request goes direct and no route is remembered.
    std::shared_ptr<ProxyRouter> proxies;
    // The roots every secure request trusts; empty: none (secure requests fail).
    castore::Store certificates;
    // Null: the process clock.
    IClock* clock = nullptr;
    // Null: the process sink.
    ITelemetrySink* telemetry = nullptr;
    // Empty: a token of the session's own, not raised.
    std::shared_ptr<std::atomic<bool>> stop;
  };

  explicit Session(Parts parts);

  // The desktop's session: its proxies (the route remembered in the settings store)
  // and the user's certificate store, with the process clock and sink unless given.
  static std::shared_ptr<Session> ForDesktop(IClock* clock = nullptr, ITelemetrySink* telemetry = nullptr);

  ProxyRouter& Proxies() const { return *parts_.proxies; }
  const castore::Store& Certificates() const { return parts_.certificates; }
  IClock& Clock() const { return parts_.clock != nullptr ? *parts_.clock : platform::Clock(); }
  ITelemetrySink& Telemetry() const { return parts_.telemetry != nullptr ? *parts_.telemetry : platform::Telemetry(); }

  // The run was asked to end: every transfer of this session ends at its next progress
  // call and no new step starts.
  bool StopRequested() const { return parts_.stop->load(); }
  void RequestStop() const { parts_.stop->store(true); }
  const std::shared_ptr<std::atomic<bool>>& StopToken() const { return parts_.stop; }

  // The same network and services with another stop token: one run of the install.
  std::shared_ptr<Session> WithStop(std::shared_ptr<std::atomic<bool>> stop) const;

  // Performs a configured request through the session's routes (see ProxyRouter::Perform).
  CURLcode Perform(CURL* handle, const std::string& url, const std::function<void()>& restart = {}) const {
    return Proxies().Perform(handle, url, restart);
  }
  // Gives the handle the session's roots (and none of libcurl's built-in default).
  CURLcode UseCertificates(CURL* handle) const;

 private:
  Parts parts_;
};

// The program's session: the one start-up installed, else one for the desktop made on
// first use. Code that is handed no session uses it.
std::shared_ptr<Session> ProgramSession();
// Installs the program's session (nullptr: back to the desktop's, made anew on next use).
// Call before the threads that send requests start.
void SetProgramSession(std::shared_ptr<Session> session);

// The session to use: the given one, else the program's.
inline std::shared_ptr<Session> SessionOr(std::shared_ptr<Session> session) {
  return session ? std::move(session) : ProgramSession();
}

}  // namespace platform
