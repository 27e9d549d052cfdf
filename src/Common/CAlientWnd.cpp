/*
 * Shows a modal splash in which a window timer swaps the background frames while a second thread
 * starts the product, waits out the splash time and posts a close message. That thread reaches the
 * window only through the message loop. The destructor raises the stop flag and then joins the
 * thread.
 */
#include "Common/CAlientWnd.h"

#include <cstdio>

#include "Common/PlainMessageBox.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/TelemetrySink.h"
#include "services/FuntionImpl.h"
#include "ui/MessageLoop.h"

namespace {
std::atomic<int> g_frameCounter{0};
// The splash time is slept in slices so that a splash closed early lets its thread go.
constexpr int64_t SLEEP_SLICE_MS = 100;
// Joining the launch thread: the product start itself returns at once.
constexpr int64_t LAUNCH_JOIN_MS = 10000;
}  // namespace

CAlientWnd::CAlientWnd(int adminFlag, std::string quotedPath, std::string title, int durationSeconds, int languageIndex,
                       std::string launchHint)
    : adminFlag_(adminFlag),
      quotedPath_(std::move(quotedPath)),
      title_(std::move(title)),
      durationSeconds_(durationSeconds),
      languageIndex_(languageIndex),
      launchHint_(std::move(launchHint)) {}

CAlientWnd::~CAlientWnd() {
  // Raised before the join, so the wait loop ends within about one slice instead of holding the
  // destructor for the rest of the splash time.
  stopping_ = true;
  launchThread_.Join(LAUNCH_JOIN_MS);
}

std::string CAlientWnd::FrameImageName(int frame) {
  char name[32];
  // The double modulo keeps the index in 0 to 20 even when the counter has wrapped to negative: 21
  // gives bg00.png, -1 gives -1 + 21 = 20 and bg20.png.
  std::snprintf(name, sizeof name, "skin/gif/bg%.2d.png", ((frame % FRAME_COUNT) + FRAME_COUNT) % FRAME_COUNT);
  return name;
}

int CAlientWnd::FrameCounter() { return g_frameCounter.load(); }

int CAlientWnd::ShowSplash() {
  if (!Create(SKIN_FILE, nullptr, title_)) return -1;
  CenterWindow();
  return ShowModal();
}

void CAlientWnd::InitWindow() {
  closeBtn_ = FindControl("closebtn");
  minBtn_ = FindControl("minbtn");
  foreImage_ = FindControl("foreImage");
  AddNotifyHandler("click", [this](ui::Notification& n) { OnClick(n); });
  SetTimer(TIMER_ANIMATION_ID, FRAME_INTERVAL_MS);
  launchThread_.Start("splash launch", [this] { LaunchThread(); });
}

void CAlientWnd::OnTimer(int) {
  const int frame = g_frameCounter.fetch_add(1);
  if (foreImage_) foreImage_->SetBkImage(FrameImageName(frame));
}

void CAlientWnd::OnClick(ui::Notification& n) {
  if (closeBtn_ && n.sender == closeBtn_) Close(2);
  else if (minBtn_ && n.sender == minBtn_) Minimize();
}

void CAlientWnd::LaunchThread() {
  // The posted task captures this id and not the window object, which may be gone when the task
  // runs.
  const ui::WindowId id = Id();
  if (FuntionImpl::StartTargetMainExe(quotedPath_, adminFlag_) != 0) {
    platform::Telemetry().AddUserLog("Other", "FlowError", "DL019", false);
    // Boxes belong to the window thread: the splash closes once the box is answered.
    ui::MessageLoop::Instance().PostTask([id, hint = launchHint_] {
      ShowPlainMessageBox("", hint);
      ui::MessageLoop::Instance().Post(id, ui::MSG_CLOSE);
    });
    return;
  }
  platform::IClock& clock = platform::Clock();
  const int64_t until = clock.TickMs() + static_cast<int64_t>(durationSeconds_) * 1000;
  // One clock reading serves both the test and the slice, so the sleep is never negative: 250 ms
  // are slept as 100, 100 and 50.
  for (int64_t now = clock.TickMs(); now < until && !stopping_; now = clock.TickMs())
    clock.SleepMs(std::min(SLEEP_SLICE_MS, until - now));
  ui::MessageLoop::Instance().Post(id, ui::MSG_CLOSE);
}
