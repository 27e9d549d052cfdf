/*
 * Lets a test read back what was logged. While a LogCapture lives, the logging library passes
 * messages to LogCollector, which appends them to one static list under a mutex. List and callback
 * name are shared by the whole process, so captures must not overlap: a second one empties the
 * list, and its end removes the callback for both.
 */
#pragma once
// Collects the messages written to the log while it lives.
#include <mutex>
#include <string>
#include <vector>

#include "Logging.h"

namespace services_test {

class LogCollector : public el::LogDispatchCallback {
 public:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }

 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard lock(Mutex());
    Lines().push_back(data->logMessage()->message());
  }
};

class LogCapture {
 public:
  LogCapture() {
    el::Helpers::installLogDispatchCallback<LogCollector>("services_test");
    std::lock_guard lock(LogCollector::Mutex());
    LogCollector::Lines().clear();
  }
  ~LogCapture() { el::Helpers::uninstallLogDispatchCallback<LogCollector>("services_test"); }
  // Returns a copy, so the caller can walk it without the lock while other threads log.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(LogCollector::Mutex());
    return LogCollector::Lines();
  }
  bool Contains(const std::string& text) const {
    for (const auto& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace services_test
