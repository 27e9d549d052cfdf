/*
 * Sends the default logger to a file in the temporary folder while the object lives, and reads the
 * messages back without their line prefix.
 */
#include "LogCapture.h"

#include <sstream>

#include "platform/Logging.h"
#include "config/LogSetup.h"

namespace foundation_test {

LogCapture::LogCapture() { logsetup::ConfigureLogging(path()); }

LogCapture::~LogCapture() { logsetup::ResetLoggingToDefaults(); }

std::vector<std::string> LogCapture::Messages() const {
  // Lines still in the logger's buffer would be missing from the file.
  el::Loggers::getLogger("default")->flush();
  std::istringstream in(testing_support::ReadWholeFile(path()));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    auto pos = line.find(") ");
    out.push_back(pos == std::string::npos ? line : line.substr(pos + 2));
  }
  return out;
}

}  // namespace foundation_test
