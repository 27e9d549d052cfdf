#pragma once
// Per-test settings store in a temporary folder, and running a tool without a shell.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "support/TempDir.h"

namespace services_test {

class ScopedSettingsDir {
 public:
  explicit ScopedSettingsDir(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("SETUP_SETTINGS_DIR")) old_ = old, hadOld_ = true;
    setenv("SETUP_SETTINGS_DIR", dir.c_str(), 1);
  }
  ~ScopedSettingsDir() {
    if (hadOld_) setenv("SETUP_SETTINGS_DIR", old_.c_str(), 1);
    else unsetenv("SETUP_SETTINGS_DIR");
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// Runs a program to its end (a minute at most) and returns its exit code, -1 when it
// could not start or did not end.
inline int RunTool(const std::vector<std::string>& argv) {
  platform::SpawnResult r = platform::Spawn({argv, {}});
  if (r.error != 0 || !r.child.Wait(60000)) return -1;
  return r.child.ExitCode().value_or(-1);
}

}  // namespace services_test
