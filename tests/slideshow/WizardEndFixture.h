#pragma once
// The toolkit's headless fixture with a manual clock and a recording telemetry sink:
// the slideshow, the splash and the close run here as they run in the program, without
// a display and without waiting.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../ui/UiFixture.h"
#include "platform/Process.h"
#include "support/ManualClock.h"
#include "support/RecordingTelemetry.h"

namespace wizard_test {

using ui_test::PixelAt;

// PNG bytes of a picture of one colour (0xAARRGGBB).
inline std::string SolidPng(int width, int height, uint32_t argb) { return ui_test::MakePng(width, height, {argb}); }
// Pixels of the rectangle whose colour is `argb`.
int CountColour(cairo_surface_t* image, int left, int top, int right, int bottom, uint32_t argb);

// What the fake launcher was asked to start (the splash starts from its own thread);
// every start fails with `error` when it is not 0.
class RecordingLauncher {
 public:
  explicit RecordingLauncher(int error = 0);
  ~RecordingLauncher();
  std::vector<std::vector<std::string>> Started() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> started_;
  int error_;
};

class WizardEndFixture : public ui_test::UiFixture {
 protected:
  void SetUp() override {
    scopedClock_ = std::make_unique<testing_support::ScopedClock>(clock_);
    UiFixture::SetUp();
  }
  void TearDown() override {
    UiFixture::TearDown();
    scopedClock_.reset();
  }
  testing_support::ManualClock clock_;
  std::unique_ptr<testing_support::ScopedClock> scopedClock_;
  testing_support::RecordingTelemetry telemetry_;
};

}  // namespace wizard_test
