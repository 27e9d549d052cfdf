/*
 * Drives the UI thread in turns: each turn takes the messages queued at its start, then due
 * timers, host input, painting and accessibility, and the loop sleeps in the host when a turn did
 * nothing. Posting threads touch only the queue and the host pointer, both under queueMutex_;
 * timers, windows and the quit state have no lock and belong to the UI thread. Run, RunModal and
 * RunUntilIdle share the same Step, so a nested modal loop keeps serving every registered window.
 */
#include "ui/MessageLoop.h"

#include "platform/Clock.h"
#include "platform/Logging.h"
#include "ui/Accessibility.h"
#include "ui/Window.h"

namespace ui {

MessageLoop& MessageLoop::Instance() {
  static MessageLoop loop;
  return loop;
}

MessageLoop::MessageLoop() : uiThread_(std::this_thread::get_id()) {}

IHost& MessageLoop::Host() {
  // Posting threads read host_ to wake the loop, so it is only touched under the lock.
  std::lock_guard lock(queueMutex_);
  if (!host_) host_ = CreateDefaultHost();
  // The reference outlives the lock, so it is good only until SetHost replaces the host.
  return *host_;
}

void MessageLoop::SetHost(std::unique_ptr<IHost> host) {
  std::lock_guard lock(queueMutex_);
  host_ = std::move(host);
}

void MessageLoop::Post(WindowId window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard lock(queueMutex_);
  queue_.push_back(Posted{window, msg, wParam, lParam, nullptr});
  // Pushed before waking, so the woken loop finds the entry. Without a host nothing is asleep yet,
  // and the entry waits for the first turn.
  if (host_) host_->Wake();
}

void MessageLoop::PostTask(std::function<void()> task) {
  std::lock_guard lock(queueMutex_);
  queue_.push_back(Posted{0, 0, 0, 0, std::move(task)});
  if (host_) host_->Wake();
}

void MessageLoop::PostQuit(int code) { Post(0, MSG_QUIT, static_cast<uintptr_t>(code), 0); }

bool MessageLoop::PopPosted(Posted& out) {
  // The lock ends with this call, before the handler runs; a handler that posts would otherwise
  // deadlock on the mutex.
  std::lock_guard lock(queueMutex_);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

WindowId MessageLoop::Register(Window* window) {
  // Ids start at 1, which leaves 0 free to mark tasks and the quit message.
  WindowId id = nextId_++;
  windows_[id] = window;
  return id;
}

void MessageLoop::Unregister(WindowId id) {
  windows_.erase(id);
  KillTimers(id);
}

Window* MessageLoop::Find(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<Window*> MessageLoop::Windows() const {
  std::vector<Window*> out;
  for (auto& [id, w] : windows_) out.push_back(w);
  return out;
}

void MessageLoop::SetTimer(WindowId window, int id, int64_t intervalMs) {
  // An interval of 0 would leave the timer due on every turn, and the loop would never sleep.
  intervalMs = std::max<int64_t>(intervalMs, 1);
  timers_[{window, id}] = Timer{intervalMs, platform::Clock().TickMs() + intervalMs};
}

void MessageLoop::KillTimer(WindowId window, int id) { timers_.erase({window, id}); }

void MessageLoop::KillTimers(WindowId window) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first.first == window) it = timers_.erase(it);
    else ++it;
  }
}

bool MessageLoop::HasTimer(WindowId window, int id) const { return timers_.count({window, id}) > 0; }

bool MessageLoop::FireTimers() {
  int64_t now = platform::Clock().TickMs();
  std::vector<std::pair<WindowId, int>> due;
  for (auto& [key, t] : timers_)
    if (t.due <= now) due.push_back(key);
  // Works from copied keys, because a handler may set or kill timers and so invalidate an iterator
  // into the map.
  for (auto& key : due) {
    auto it = timers_.find(key);
    if (it == timers_.end() || it->second.due > now) continue;  // killed or reset by an earlier handler
    // Like WM_TIMER, a late timer fires once, not once per missed interval.
    it->second.due = now + it->second.interval;
    // The next due time is stored before the call, so a handler can kill or reset its own timer.
    // With interval 100, due at 1000 and reached at 1350, one message goes out and the next is due
    // at 1450.
    if (Window* w = Find(key.first)) w->HandleMessage(MSG_TIMER, static_cast<uintptr_t>(key.second), 0);
  }
  return !due.empty();
}

bool MessageLoop::ProcessHostEvents() {
  std::vector<HostEvent> events;
  Host().Poll(events);
  for (const HostEvent& e : events)
    if (Window* w = Find(e.window)) w->HandleHostEvent(e);
  return !events.empty();
}

bool MessageLoop::PaintWindows() {
  for (Window* w : Windows()) w->PaintIfDirty();
  // Painting does not count as work, so a turn that only painted lets the loop sleep.
  return false;
}

bool MessageLoop::Step() {
  bool did = false;
  size_t pending;
  {
    std::lock_guard lock(queueMutex_);
    pending = queue_.size();
  }
  // Only what was queued before this turn, so input and painting are not starved.
  Posted p;
  for (size_t i = 0; i < pending && PopPosted(p); ++i) {
    did = true;
    if (p.task) {
      p.task();
    } else if (p.window == 0 && p.msg == MSG_QUIT) {
      quit_ = true;
      quitCode_ = static_cast<int>(p.wParam);
    } else if (Window* w = Find(p.window)) {
      w->HandleMessage(p.msg, p.wParam, p.lParam);
    } else {
      LOG(INFO) << " Message " << p.msg << " to a closed window dropped";
    }
    // Later messages stay queued, but timers, input and painting still get the rest of this turn.
    if (quit_) break;
  }
  did |= FireTimers();
  did |= ProcessHostEvents();
  PaintWindows();
  // Screen readers: asked for once the first frame is on the screen (a real host only),
  // so the first frame never waits for the bus.
  if (!accessibilityChecked_ && !Host().IsHeadless()) {
    for (Window* w : Windows())
      if (w->IsVisible()) accessibilityChecked_ = true;
    if (accessibilityChecked_) accessibility::StartIfListened();
  }
  accessibility::Sync();
  accessibility::DispatchReady();
  return did;
}

void MessageLoop::WaitForWork() {
  int64_t timeout = WaitTimeout();
  if (!accessibility::IsActive()) {
    Host().Wait(timeout);
    return;
  }
  std::vector<pollfd> fds;
  accessibility::PrepareWait(fds, timeout);
  Host().WaitWith(timeout, fds);
  accessibility::FinishWait(fds);
}

// Gives -1 (wait without limit) when there are no timers and 0 when one is overdue. At tick 1150
// with timers due at 1200 and 1500 it gives 50.
int64_t MessageLoop::WaitTimeout() const {
  if (timers_.empty()) return -1;
  int64_t next = INT64_MAX;
  for (auto& [key, t] : timers_) next = std::min(next, t.due);
  return std::max<int64_t>(0, next - platform::Clock().TickMs());
}

int MessageLoop::Run() {
  BindToCurrentThread();
  Host();
  ++runDepth_;
  while (!quit_) {
    if (Step()) continue;
    {
      // Catches a post that arrived during an idle turn; one that arrives after this check relies
      // on Wake to end the wait.
      std::lock_guard lock(queueMutex_);
      if (!queue_.empty()) continue;
    }
    WaitForWork();
  }
  --runDepth_;
  int code = quitCode_;
  // Only the outermost loop clears the flag: a quit taken in a nested loop must still end the
  // loops around it.
  if (runDepth_ == 0) quit_ = false;
  return code;
}

int MessageLoop::RunModal(Window& window) {
  BindToCurrentThread();
  Host();
  ++runDepth_;
  while (!window.IsClosed() && !quit_) {
    if (Step()) continue;
    // Painting or accessibility work can run handlers without the turn reporting it, so the end
    // conditions are tested again before sleeping.
    if (window.IsClosed() || quit_) break;
    {
      std::lock_guard lock(queueMutex_);
      if (!queue_.empty()) continue;
    }
    WaitForWork();
  }
  --runDepth_;
  // The window object must outlive its own closing, as it is read here. A quit that leaves it open
  // gives -1.
  int code = window.IsClosed() ? window.CloseCode() : -1;
  if (runDepth_ == 0) quit_ = false;
  return code;
}

bool MessageLoop::RunUntilIdle() {
  BindToCurrentThread();
  bool any = false;
  // The limit stops messages that keep posting new ones from holding the caller for ever. A quit
  // message does not end this loop.
  for (int guard = 0; guard < 10000 && Step(); ++guard) any = true;
  if (runDepth_ == 0) quit_ = false;
  return any;
}

}  // namespace ui
