/*
 * Stores logged messages in a global list, because the logging library creates the callback object
 * itself from its type. Building a capture empties the list and then installs the callback;
 * destroying it uninstalls the callback. The lock covers threads that log while a test reads.
 */
#include "support/LogCapture.h"

#include <mutex>

#include "platform/Logging.h"

namespace testing_support {
namespace {

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

class CaptureCallback final : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard lock(g_linesMutex);
    g_lines.push_back(data->logMessage()->message());
  }
};

constexpr const char* CALLBACK_ID = "test-log-capture";

}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard lock(g_linesMutex);
    g_lines.clear();
  }
  el::Helpers::installLogDispatchCallback<CaptureCallback>(CALLBACK_ID);
}

LogCapture::~LogCapture() { el::Helpers::uninstallLogDispatchCallback<CaptureCallback>(CALLBACK_ID); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(g_linesMutex);
  return g_lines;
}

// Counts lines, not occurrences: a line holding the text twice adds one.
size_t LogCapture::CountContaining(const std::string& text) const {
  size_t count = 0;
  for (const auto& line : Lines()) count += line.find(text) != std::string::npos;
  return count;
}

}  // namespace testing_support
