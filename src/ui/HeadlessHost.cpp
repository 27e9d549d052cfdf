// A host without a display: windows are rectangles and frames in memory; input comes
// from the program (tests, tools) through Window's click and typing calls.
#include <condition_variable>
#include <mutex>

#include <cstdlib>

#include "ui/Host.h"
#include "ui/MemoryWindow.h"
#include "ui/Scale.h"

namespace ui {
namespace {

class HeadlessWindow final : public IHostWindow {
 public:
  explicit HeadlessWindow(const Rect& bounds) : bounds_(bounds) {}
  void Show(bool show, bool) override { shown_ = show; }
  void Minimize() override { minimized_ = true; }
  void Restore() override { minimized_ = false; }
  bool IsMinimized() const override { return minimized_; }
  void SetBounds(const Rect& r) override { bounds_ = r; }
  Rect Bounds() const override { return bounds_; }
  void SetTitle(const std::string&) override {}
  void SetIcon(cairo_surface_t*) override {}
  void Present(cairo_surface_t*) override {}
  void SetTextInput(bool) override {}
  void Raise() override {}

 private:
  Rect bounds_;
  bool shown_ = false, minimized_ = false;
};

class HeadlessHost final : public IHost {
 public:
  std::string Name() const override { return "headless"; }
  bool IsHeadless() const override { return true; }
  std::unique_ptr<IHostWindow> CreateHostWindow(Window&, const std::string&, const Rect& bounds) override {
    return CreateMemoryWindow(bounds);
  }
  void Wait(int64_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0) cv_.wait(lock, [this] { return woken_; });
    else cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return woken_; });
    woken_ = false;
  }
  void Wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  void Poll(std::vector<HostEvent>&) override {}
  Size ScreenSize() const override { return {1920, 1080}; }
  // No desktop to ask: the variables alone (a test or tool sets a window's scale itself).
  double Scale() const override { return scale_; }
  void SetClipboard(const std::string& text) override { clipboard_ = text; }
  std::string Clipboard() override { return clipboard_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::string clipboard_;
  double scale_ = ChooseScale(std::getenv("SETUP_SCALE"), std::getenv("GDK_SCALE"), 0);
};

}  // namespace

std::unique_ptr<IHostWindow> CreateMemoryWindow(const Rect& bounds) { return std::make_unique<HeadlessWindow>(bounds); }

std::unique_ptr<IHost> CreateHeadlessHost() { return std::make_unique<HeadlessHost>(); }

}  // namespace ui
