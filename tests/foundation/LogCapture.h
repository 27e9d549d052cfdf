#pragma once
// Points the "default" logger at a file of a temporary folder for one test and
// returns the messages logged meanwhile (the text after the line's ") ").
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace foundation_test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Messages() const;
  std::string path() const { return (dir_ / "run.log").string(); }

 private:
  testing_support::TempDir dir_;
};

}  // namespace foundation_test
