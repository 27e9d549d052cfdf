// A host without a display: windows are rectangles and frames in memory; input comes
// from the program (tests, tools) through Window's click and typing calls.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <cstdint>

#include "ui/Host.h"
#include "ui/MemoryWindow.h"
#include "ui/Scale.h"

namespace ui {
namespace {

// Stands in for a desktop by keeping window and screen state in plain members. The host hands out
// windows that record their bounds and minimized flag and drop frames, titles and icons. Its event
// poll reports nothing, so a wait ends only through Wake, a ready descriptor from the caller, the
// timeout or a signal. The functions at the end are the way in, since both classes are local to
// this file.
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
  // If eventfd fails, the descriptor is -1: poll skips negative entries, so waits still time out
  // but Wake cannot end them.
  HeadlessHost() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~HeadlessHost() override {
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  void Wait(int64_t timeoutMs) override {
    std::vector<pollfd> none;
    WaitWith(timeoutMs, none);
  }
  void WaitWith(int64_t timeoutMs, std::vector<pollfd>& extra) override {
    // The wake descriptor takes slot 0, which shifts the caller's entries up by one: extra[0] is
    // polled as fds[1].
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    fds.insert(fds.end(), extra.begin(), extra.end());
    // Any negative timeout waits without limit. Larger values are capped before narrowing:
    // 3000000000 ms becomes 2147483647 instead of turning negative and blocking forever.
    poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeoutMs, INT32_MAX)));
    for (size_t i = 0; i < extra.size(); ++i) extra[i].revents = fds[i + 1].revents;
    uint64_t count = 0;
    // One read resets the counter, so several Wake calls end a single wait. Being non-blocking, it
    // returns at once after a timeout.
    if (read(wakeFd_, &count, sizeof count) < 0) {}  // nothing to drain
  }
  // The count persists until read, so a Wake sent before the wait starts still ends it.
  void Wake() override {
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {}  // already signalled
  }
  void Poll(std::vector<HostEvent>&) override {}
  Size ScreenSize() const override { return screen_; }
  Rect WorkArea() const override { return workArea_; }
  void SetScreen(Size screen, Rect workArea) {
    screen_ = screen;
    workArea_ = workArea;
  }
  // No desktop to ask: the variables alone (a test or tool sets a window's scale itself).
  double Scale() const override { return scale_; }
  void SetClipboard(const std::string& text) override { clipboard_ = text; }
  std::string Clipboard() override { return clipboard_; }

 private:
  int wakeFd_;
  std::string clipboard_;
  Size screen_{1920, 1080};
  Rect workArea_{0, 0, 1920, 1080};
  double scale_ = ChooseScale(std::getenv("SETUP_SCALE"), std::getenv("GDK_SCALE"), 0);
};

}  // namespace

// Returns false and changes nothing when the host is of another kind.
bool SetHeadlessScreen(IHost& host, Size screen, Rect workArea) {
  auto* headless = dynamic_cast<HeadlessHost*>(&host);
  if (!headless) return false;
  headless->SetScreen(screen, workArea);
  return true;
}

std::unique_ptr<IHostWindow> CreateMemoryWindow(const Rect& bounds) { return std::make_unique<HeadlessWindow>(bounds); }

std::unique_ptr<IHost> CreateHeadlessHost() { return std::make_unique<HeadlessHost>(); }

}  // namespace ui
