// The message loop: timers, messages from other threads, modal runs, closing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UiFixture.h"
#include "support/ManualClock.h"

namespace ui_test {
namespace {

// Drives the one message loop of the UI thread with timers, posted messages, posted tasks and
// modal boxes, and checks what arrives, in which order and on which thread. Work is queued first
// and takes effect once the loop turns, either in RunUntilIdle, which returns when nothing is due,
// or in Run, which goes on until a quit is posted and returns its code. ShowModal turns the same
// loop from inside a handler, so a task meant to act on a box must be posted before that call.
constexpr const char* SIMPLE =
    R"(<Window size="200,100"><VerticalLayout><Button name="btn_yes" height="30"/><Button name="btn_no" height="30"/></VerticalLayout></Window>)";
constexpr uint32_t MSG_PIPELINE = 2943;

class LoopTest : public UiFixture {};

TEST_F(LoopTest, TimersFireOnTheUiThreadByTheClock) {
  // The manual clock is put in place before the window opens, so the timers count from it and time
  // passes only through Advance.
  testing_support::ManualClock clock;
  testing_support::ScopedClock scoped(clock);
  auto w = Open(SIMPLE);
  auto& loop = ui::MessageLoop::Instance();
  w->SetTimer(2000, 7000);
  w->SetTimer(666, 2000);
  loop.RunUntilIdle();
  EXPECT_TRUE(w->timers.empty());
  clock.Advance(1999);
  loop.RunUntilIdle();
  EXPECT_TRUE(w->timers.empty());
  clock.Advance(1);
  loop.RunUntilIdle();
  EXPECT_EQ(w->timers, (std::vector<int>{666}));
  w->KillTimer(666);
  // The clock now stands at 2000 + 5000 = 7000, the first due time of timer 2000. Timer 666 would
  // be due as well had it not been killed.
  clock.Advance(5000);
  loop.RunUntilIdle();
  EXPECT_EQ(w->timers, (std::vector<int>{666, 2000}));
  // A late timer fires once, then keeps its interval from then on.
  clock.Advance(70000);
  loop.RunUntilIdle();
  EXPECT_EQ(w->timers.size(), 3u);
  // Setting a timer again restarts its interval.
  clock.Advance(6000);
  w->SetTimer(2000, 7000);
  // Without the restart the timer would be due 7000 after 77000, at 84000. Set again at 83000 it
  // is due at 90000, and the clock stops one short of that, at 89999.
  clock.Advance(6999);
  loop.RunUntilIdle();
  EXPECT_EQ(w->timers.size(), 3u);
  for (auto id : w->timerThreads) EXPECT_EQ(id, std::this_thread::get_id());
  // A closed window's timers stop.
  w->Close(1);
  // The loop has to turn once here so that the close is carried out before the clock moves on.
  loop.RunUntilIdle();
  clock.Advance(100000);
  loop.RunUntilIdle();
  EXPECT_EQ(w->timers.size(), 3u);
}

TEST_F(LoopTest, PostMessageFromEightThreadsLosesAndReordersNothing) {
  auto w = Open(SIMPLE);
  constexpr int THREADS = 8, PER_THREAD = 2000;
  std::vector<std::vector<int>> seen(THREADS);
  std::vector<std::thread::id> handlerThreads;
  int total = 0;
  // The sender's number travels in the second argument and picks its list, so order is checked for
  // each sender by itself. How the senders mix is left open.
  w->onMessage = [&](uint32_t msg, uintptr_t sender, intptr_t seq) {
    if (msg != MSG_PIPELINE) return false;
    seen[sender].push_back(static_cast<int>(seq));
    if (handlerThreads.empty() || handlerThreads.back() != std::this_thread::get_id())
      handlerThreads.push_back(std::this_thread::get_id());
    // The quit is posted with message 8 * 2000 = 16000, so Run returns only after the full count
    // has been handled.
    if (++total == THREADS * PER_THREAD) ui::MessageLoop::Instance().PostQuit(5);
    return true;
  };
  // Holds the threads back until all eight exist, so that they post at the same time and not one
  // after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < THREADS; ++t)
    senders.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < PER_THREAD; ++i) w->PostMessage(MSG_PIPELINE, static_cast<uintptr_t>(t), i);
    });
  go = true;
  int code = ui::MessageLoop::Instance().Run();
  for (auto& s : senders) s.join();
  EXPECT_EQ(code, 5);
  for (int t = 0; t < THREADS; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(PER_THREAD)) << "sender " << t;
    for (int i = 0; i < PER_THREAD; ++i) ASSERT_EQ(seen[t][i], i) << "sender " << t;
  }
  // An id is added only when the thread changes, so a single entry means that one thread handled
  // every message.
  EXPECT_EQ(handlerThreads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

// A box that closes with 1 on btn_yes and 2 on btn_no, as message boxes do.
class BoxWindow : public RecordingWindow {
 public:
  // The name given last limits each handler to clicks of that button. The code passed to Close is
  // what ShowModal returns.
  void InitWindow() override {
    AddNotifyHandler(
        "click", [this](ui::Notification&) { Close(1); }, "btn_yes");
    AddNotifyHandler(
        "click", [this](ui::Notification&) { Close(2); }, "btn_no");
  }
};

TEST_F(LoopTest, NestedModalLoopsReturnTheirCodes) {
  auto main = Open(SIMPLE);
  AddFile("box.xml", SIMPLE);
  std::vector<std::string> trace;
  int outer = 0, inner = 0;
  // Each box lives on the stack of the task that shows it. The first one outlives the second
  // because its ShowModal returns only after the task that runs inside it is done.
  ui::MessageLoop::Instance().PostTask([&] {
    BoxWindow first;
    ASSERT_TRUE(first.Create("box.xml", main.get()));
    ui::MessageLoop::Instance().PostTask([&] {
      BoxWindow second;
      ASSERT_TRUE(second.Create("box.xml", &first));
      // While the inner box runs, posted messages of the main window are still handled.
      main->PostMessage(MSG_PIPELINE, 0, 0);
      // Posted after the message to the main window and before ShowModal, so the message is traced
      // first and the click then ends the inner loop.
      ui::MessageLoop::Instance().PostTask([&] { second.ClickControl("btn_no"); });
      inner = second.ShowModal();
      trace.push_back("inner returned");
      EXPECT_TRUE(second.IsClosed());
      first.ClickControl("btn_yes");
    });
    outer = first.ShowModal();
    trace.push_back("outer returned");
    ui::MessageLoop::Instance().PostQuit(0);
  });
  main->onMessage = [&](uint32_t msg, uintptr_t, intptr_t) {
    trace.push_back("pipeline message");
    return true;
  };
  ui::MessageLoop::Instance().Run();
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"pipeline message", "inner returned", "outer returned"}));
}

TEST_F(LoopTest, ModalBoxBlocksItsOwnerAndRaisesItBack) {
  auto main = Open(SIMPLE);
  AddFile("box.xml", SIMPLE);
  BoxWindow box;
  ASSERT_TRUE(box.Create("box.xml", main.get()));
  // ClickControl returns true even while the owner is blocked, so the empty log is what shows that
  // no input arrived.
  ui::MessageLoop::Instance().PostTask([&] {
    // The owner takes no input while its box runs.
    EXPECT_TRUE(main->ClickControl("btn_yes"));
    EXPECT_TRUE(main->log.empty());
    box.ClickControl("btn_yes");
  });
  EXPECT_EQ(box.ShowModal(), 1);
  EXPECT_TRUE(main->ClickControl("btn_yes"));
  EXPECT_EQ(main->log, (std::vector<std::string>{"click:btn_yes"}));
}

class GuardedWindow : public RecordingWindow {
 public:
  // The return value decides: false keeps the window open. Each request is recorded with its code,
  // refused or not.
  bool OnClose(int code) override {
    closeRequests.push_back(code);
    return allowClose;
  }
  void OnFinalMessage() override { finalMessages++; }
  bool allowClose = false;
  std::vector<int> closeRequests;
  int finalMessages = 0;
};

TEST_F(LoopTest, CloseCanBeRefusedAndQuitEndsTheLoop) {
  auto w = Open<GuardedWindow>(SIMPLE);
  w->SetQuitOnClose(true);
  w->Close(2);
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_FALSE(w->IsClosed());
  // Set only after the loop has dealt with the first request, so code 2 is refused and code 3 goes
  // through and becomes the result of Run.
  w->allowClose = true;
  w->Close(3);
  int code = ui::MessageLoop::Instance().Run();
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(w->IsClosed());
  EXPECT_EQ(w->closeRequests, (std::vector<int>{2, 3}));
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_EQ(w->finalMessages, 1);
  // Messages to a window that is gone are dropped.
  w->PostMessage(MSG_PIPELINE);
  ui::MessageLoop::Instance().RunUntilIdle();
}

TEST_F(LoopTest, SystemCommandsMinimiseAndRestore) {
  auto w = Open(SIMPLE);
  w->PostMessage(ui::MSG_SYSCOMMAND, ui::SC_MINIMIZE);
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_TRUE(w->IsMinimized());
  w->PostMessage(ui::MSG_SYSCOMMAND, ui::SC_RESTORE);
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_FALSE(w->IsMinimized());
}

}  // namespace
}  // namespace ui_test
