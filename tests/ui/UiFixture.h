#pragma once
// Headless windows built from layouts held in memory, plus small image makers, so each
// test shows its own skin in a few lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/ImageCache.h"
#include "ui/MessageLoop.h"
#include "ui/SkinSource.h"
#include "ui/Window.h"

namespace ui_test {

// Records every notification ("type:sender") before the message map sees it.
class RecordingWindow : public ui::Window {
 public:
  void Notify(ui::Notification& n) override {
    log.push_back(n.type + ":" + n.senderName);
    if (n.type == "link") links.push_back(n.value);
    ui::Window::Notify(n);
  }
  void OnTimer(int id) override {
    timers.push_back(id);
    timerThreads.push_back(std::this_thread::get_id());
  }
  bool HandleCustomMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
    if (onMessage) return onMessage(msg, w, l);
    return false;
  }
  std::vector<std::string> log;
  std::vector<std::string> links;
  std::vector<int> timers;
  std::vector<std::thread::id> timerThreads;
  std::function<bool(uint32_t, uintptr_t, intptr_t)> onMessage;
};

class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void AddFile(const std::string& path, const std::string& bytes) { skin_->Add(path, bytes); }
  // Builds and shows a window from a layout text (registered as `file`).
  template <class W = RecordingWindow>
  std::unique_ptr<W> Open(const std::string& xml, const std::string& file = "test.xml") {
    AddFile(file, xml);
    auto w = std::make_unique<W>();
    EXPECT_TRUE(w->Create(file));
    w->Show();
    w->Render();
    return w;
  }
  std::shared_ptr<ui::MemorySkinSource> skin_;
};

// PNG bytes of an image split into `colors.size()` equal vertical stripes.
std::string MakePng(int width, int height, const std::vector<uint32_t>& colors);
// A 24-bit BMP of one colour.
std::string MakeBmp(int width, int height, uint32_t rgb);
// 0xAARRGGBB of a pixel of the frame.
uint32_t PixelAt(cairo_surface_t* frame, int x, int y);
// Pixels in a rectangle that differ clearly from `background` (text present?).
int InkPixels(cairo_surface_t* frame, const ui::Rect& r, uint32_t background);

}  // namespace ui_test
