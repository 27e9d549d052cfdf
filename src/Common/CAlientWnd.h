#pragma once
// The splash window shown while the installed product starts: a small borderless card
// that loops 21 frames at 20 per second, starts the product on a thread of its own,
// stays for the splash time and closes itself.
#include <atomic>
#include <string>

#include "platform/Sync.h"
#include "ui/Window.h"

class CAlientWnd : public ui::Window {
 public:
  static constexpr const char* SKIN_FILE = "transWnd.xml";
  static constexpr const char* WINDOW_CLASS_NAME = "CALIENTWND_UI_Frame";
  static constexpr int TIMER_ANIMATION_ID = 1000;
  static constexpr int FRAME_INTERVAL_MS = 50;
  static constexpr int FRAME_COUNT = 21;

  // quotedPath: the product's path in double quotes; launchHint: the text shown when
  // the product cannot be started (the language's "ClickShortcutToLaunchText").
  CAlientWnd(int adminFlag, std::string quotedPath, std::string title, int durationSeconds, int languageIndex,
             std::string launchHint);
  ~CAlientWnd() override;

  // Builds the window without owner, centres it on the screen and runs its modal loop
  // until the launch thread closes it; returns the close code (-1: no window).
  int ShowSplash();

  void InitWindow() override;
  void OnTimer(int id) override;

  // "skin/gif/bgNN.png" of frame n (modulo the frame count).
  static std::string FrameImageName(int frame);
  // The process-wide frame counter (the next frame to show).
  static int FrameCounter();

 private:
  void OnClick(ui::Notification& n);
  void LaunchThread();

  const int adminFlag_;
  const std::string quotedPath_, title_;
  const int durationSeconds_;
  const int languageIndex_;
  const std::string launchHint_;
  ui::Control* closeBtn_ = nullptr;
  ui::Control* minBtn_ = nullptr;
  ui::Control* foreImage_ = nullptr;
  std::atomic<bool> stopping_{false};
  platform::JoinableThread launchThread_;
};
