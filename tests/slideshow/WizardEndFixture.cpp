/*
 * Counts pixels of one exact colour in a rendered image and replaces the process launcher with a
 * recorder, so tests can check which commands were asked for without running them. The hook
 * captures the recorder's address, so it comes off before the recorder's members go.
 */
#include "WizardEndFixture.h"

namespace wizard_test {

int CountColour(cairo_surface_t* image, int left, int top, int right, int bottom, uint32_t argb) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += PixelAt(image, x, y) == argb ? 1 : 0;
  return n;
}

RecordingLauncher::RecordingLauncher(int error) : error_(error) {
  platform::SetLauncherForTesting([this](const platform::SpawnRequest& r) {
    std::lock_guard lock(mutex_);
    started_.push_back(r.argv);
    platform::SpawnResult result;
    // An empty program name fails as it does for the real spawn.
    result.error = r.argv.empty() || r.argv[0].empty() ? 2 : error_;
    return result;
  });
}

RecordingLauncher::~RecordingLauncher() { platform::SetLauncherForTesting(nullptr); }

std::vector<std::vector<std::string>> RecordingLauncher::Started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace wizard_test
