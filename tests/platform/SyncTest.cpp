#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

using platform::Event;
using platform::JoinableThread;

TEST(Event, AutoResetReleasesOneWaitThenClears) {
  Event event(false, true);
  EXPECT_TRUE(event.WaitMs(0));
  EXPECT_FALSE(event.WaitMs(0));
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event event(true);
  EXPECT_FALSE(event.WaitMs(0));
  event.Set();
  EXPECT_TRUE(event.WaitMs(0));
  EXPECT_TRUE(event.WaitMs(0));
  event.Reset();
  EXPECT_FALSE(event.IsSet());
}

TEST(JoinableThread, JoinMissingItsDeadlineDetachesInsteadOfBlocking) {
  auto release = std::make_shared<Event>(true);
  JoinableThread slow("slow", [release] { release->WaitMs(10'000); });
  EXPECT_FALSE(slow.Join(10));
  EXPECT_FALSE(slow.Joinable());
  release->Set();

  std::atomic<bool> ran{false};
  JoinableThread quick("quick", [&] { ran = true; });
  EXPECT_TRUE(quick.Join(10'000));
  EXPECT_TRUE(ran);
}

TEST(JoinableThread, OutOfMemoryEndsTheThreadNotTheProcess) {
  testing_support::LogCapture log;
  JoinableThread t("hungry", [] { throw std::bad_alloc(); });
  EXPECT_TRUE(t.Join(10'000));
  EXPECT_TRUE(log.Contains(" Thread hungry ran out of memory; its work ended"));
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  testing_support::ManualClock clock;
  testing_support::ScopedClock scoped(clock);
  const int64_t start = platform::Clock().TickMs();
  platform::Clock().SleepMs(60'000);
  EXPECT_EQ(platform::Clock().TickMs() - start, 60'000);
}
