#pragma once
// Collects the messages written to the "default" logger while it lives (the message
// text only, without the line's time and thread).
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const { return CountContaining(text) > 0; }
  size_t CountContaining(const std::string& text) const;
};

}  // namespace testing_support
