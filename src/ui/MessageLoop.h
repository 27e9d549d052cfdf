#pragma once
// One message loop on the UI thread for every window: posted messages (from any
// thread, in order), timers by window and id, host input, painting of windows that
// changed, and nested modal loops. It sleeps in the host until something happens, so
// an idle window costs no CPU.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ui/Host.h"

namespace ui {

// Message numbers the loop knows (the Windows values, so posted program messages from
// WM_USER up never collide with them).
constexpr uint32_t MSG_CLOSE = 0x0010;
constexpr uint32_t MSG_QUIT = 0x0012;
constexpr uint32_t MSG_SYSCOMMAND = 0x0112;
constexpr uint32_t MSG_TIMER = 0x0113;
constexpr uint32_t MSG_USER = 0x0400;
constexpr uintptr_t SC_MINIMIZE = 0xF020;
constexpr uintptr_t SC_RESTORE = 0xF120;

class MessageLoop {
 public:
  static MessageLoop& Instance();

  // The host, created on first use (CreateDefaultHost). SetHost replaces it; call it
  // before any window exists.
  IHost& Host();
  void SetHost(std::unique_ptr<IHost> host);

  // Thread-safe. A message to a window that no longer exists is dropped.
  void Post(WindowId window, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  void PostTask(std::function<void()> task);
  void PostQuit(int code);

  // UI thread. Run returns the quit code; RunModal returns the window's close code.
  int Run();
  int RunModal(Window& window);
  // Does everything that is ready now (messages, due timers, input, painting) without
  // waiting; true when anything was done. For tests and tools.
  bool RunUntilIdle();

  void SetTimer(WindowId window, int id, int64_t intervalMs);
  void KillTimer(WindowId window, int id);
  void KillTimers(WindowId window);
  bool HasTimer(WindowId window, int id) const;

  WindowId Register(Window* window);
  void Unregister(WindowId id);
  Window* Find(WindowId id) const;
  std::vector<Window*> Windows() const;
  bool IsUiThread() const { return std::this_thread::get_id() == uiThread_; }
  std::thread::id UiThread() const { return uiThread_; }
  // The UI thread is the thread that last ran the loop (or created it).
  void BindToCurrentThread() { uiThread_ = std::this_thread::get_id(); }

 private:
  MessageLoop();
  struct Posted {
    WindowId window;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
    std::function<void()> task;
  };
  struct Timer {
    int64_t interval;
    int64_t due;
  };
  // One turn: true when something was processed.
  bool Step();
  bool PopPosted(Posted& out);
  bool FireTimers();
  bool ProcessHostEvents();
  bool PaintWindows();
  int64_t WaitTimeout() const;
  // Sleeps in the host until something is due (and the accessibility bus, when up).
  void WaitForWork();

  std::unique_ptr<IHost> host_;
  mutable std::mutex queueMutex_;
  std::deque<Posted> queue_;
  bool quit_ = false;
  int quitCode_ = 0;
  int runDepth_ = 0;
  std::map<std::pair<WindowId, int>, Timer> timers_;
  std::unordered_map<WindowId, Window*> windows_;
  WindowId nextId_ = 1;
  std::thread::id uiThread_;
  bool accessibilityChecked_ = false;
};

}  // namespace ui
