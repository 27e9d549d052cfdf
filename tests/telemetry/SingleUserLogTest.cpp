/*
 * Drives CSingleUserLog through a fake environment whose web log records every call with its kind,
 * text and thread. Events are either queued for the sender thread or, with the wait argument, sent
 * on the caller's thread, and the tests tell the two apart by thread id. Most tests end with
 * WaitThreadForExit, which drains the queue. The checks cover the order of events, step numbers,
 * retries, shutdown and the values placed in queries and documents.
 */
#include "telemetry/SingleUserLog.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <set>

#include "TelemetryFakes.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

using namespace telemetry_test;

namespace {

// "category/action/core_func_name/func_step" of a funnel document's actions.
std::string FunnelNames(const std::string& document) {
  const Json::Value actions = ParseJson(document)["actions"];
  std::string names = actions["event_category"].asString() + "/" + actions["event_action"].asString();
  // An event without a core function gives two parts, as in "ErrorReporting/Error"; one with it
  // gives four, as in "Download/DL025/FlowError/1".
  if (actions.isMember("core_func_name"))
    names += "/" + actions["core_func_name"].asString() + "/" + std::to_string(actions["func_step"].asInt());
  return names;
}

// Lists the funnel events in the order the fake recorded them, so comparing the whole vector
// checks order and number together.
std::vector<std::string> FunnelSequence(const FakeWebLog& log) {
  std::vector<std::string> out;
  for (const auto& call : log.Calls("funnel")) out.push_back(FunnelNames(call.text));
  return out;
}

// web refers into the object held by env, so env has to be declared first. The queue shares
// ownership of the environment through the same pointer.
class SingleUserLogTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
  FakeWebLog& web = env->webLog;
  LogCapture logs;
};

// The refusal code -99 is the same for queued and waiting calls and for each kind of event.
// WaitThreadForExit still gives true although there is no thread to wait for.
TEST_F(SingleUserLogTest, AutoRunRefusesEverythingWithoutThreadOrTraffic) {
  env->autoRun = true;
  CSingleUserLog queue(env);
  EXPECT_FALSE(queue.HasSenderThread());
  EXPECT_EQ(-99, queue.AddUserLog("Download", "2.DownStart", "", false));
  EXPECT_EQ(-99, queue.AddUserLog("Other", "FlowError", "DL025", true));
  EXPECT_EQ(-99, queue.AddUserLog_funnel("", "", 0, "c", "a", "l", true, false));
  EXPECT_EQ(-99, queue.AddUserLog_funnelEx("c", "a", {{"k", "v"}}, false, false));
  EXPECT_EQ(-99, queue.AddErrorEvent(true, false, "c", "a", "k", "v"));
  EXPECT_EQ(-99, queue.SendGA4Event("c", "a", "l"));
  EXPECT_TRUE(queue.WaitThreadForExit());
  EXPECT_TRUE(web.Calls().empty());
}

// Out of memory in a send fails that send like any other failure; the sender thread
// and the rest of the queue go on.
TEST_F(SingleUserLogTest, OutOfMemoryFailsOneSendAndTheThreadGoesOn) {
  // Makes one GA4 send run out of memory, which hits the event queued first.
  web.ga4OutOfMemory = 1;
  {
    CSingleUserLog queue(env);
    queue.AddUserLog("Download", "first", "", false);
    queue.AddUserLog("Download", "second", "", false);
    queue.WaitThreadForExit();
  }
  EXPECT_TRUE(logs.Contains(" out of memory while sending Download###first"));
  size_t first = 0, second = 0;
  for (const auto& call : web.Calls("ga4")) {
    // Adds the bool as 0 or 1. The failed attempt is recorded as well, so the first event appears
    // twice in total.
    first += call.text.find("qm_action=first") != std::string::npos;
    second += call.text.find("qm_action=second") != std::string::npos;
  }
  EXPECT_EQ(first, 2u);  // failed once, delivered on its retry
  EXPECT_EQ(second, 1u);
}

// The flag is not fixed at construction: the same queue refuses while it is set and accepts again
// once it is cleared.
TEST_F(SingleUserLogTest, AutoRunIsReadAtEveryCall) {
  CSingleUserLog queue(env);
  env->autoRun = true;
  EXPECT_EQ(-99, queue.AddUserLog("c", "a", "l", true));
  env->autoRun = false;
  EXPECT_EQ(0, queue.AddUserLog("c", "a", "l", true));
}

TEST_F(SingleUserLogTest, FlowErrorSendsErrorStartStepAndGa4InOrder) {
  {
    CSingleUserLog queue(env);
    // One call yields several events. The first error sends the error report, a start event with
    // step 0 and then the code itself as step 1; the second skips the start and continues with
    // step 2.
    EXPECT_EQ(0, queue.AddUserLog("Other", "FlowError", "DL025", false));
    EXPECT_EQ(0, queue.AddUserLog("Other", "FlowError", "DL031", false));
    queue.WaitThreadForExit();
  }
  // The funnel events go out under Download although the caller passed Other. The GA4 events below
  // keep the caller's category.
  const std::vector<std::string> expected = {
      "ErrorReporting/Error", "Download/CoreFuncStart/FlowError/0", "Download/DL025/FlowError/1",
      "ErrorReporting/Error", "Download/DL031/FlowError/2",
  };
  EXPECT_EQ(expected, FunnelSequence(web));
  // Index 0 is the error report and index 2 the first numbered step, following the order above.
  const auto funnels = web.Calls("funnel");
  EXPECT_EQ("DL025", ParseJson(funnels[0].text)["actions"]["MainErrorType"].asString());
  EXPECT_EQ("null", ParseJson(funnels[2].text)["actions"]["event_label"].asString());
  EXPECT_EQ("CoreFuncEvent", ParseJson(funnels[2].text)["actions"]["event_type"].asString());
  EXPECT_EQ(0, ParseJson(funnels[2].text)["kit_type"].asInt());
  const auto ga4 = web.Calls("ga4");
  ASSERT_EQ(2u, ga4.size());
  EXPECT_EQ("Other/FlowError/DL025", Ga4Names(ga4[0].text));
  EXPECT_EQ("Other/FlowError/DL031", Ga4Names(ga4[1].text));
}

// Toolkit errors count their steps from 1 in a flow of their own and send no ErrorReporting event.
// The start event still has kit_type 0; the numbered steps after it carry 2.
TEST_F(SingleUserLogTest, ToolkitErrorsHaveTheirOwnFlowWithKitType2) {
  {
    CSingleUserLog queue(env);
    queue.AddUserLog("Download", "FlowErrorIsChToolKitErrorCode", "TK1", false);
    queue.AddUserLog("Download", "FlowErrorIsChToolKitErrorCode", "TK2", false);
    queue.WaitThreadForExit();
  }
  const std::vector<std::string> expected = {
      "Download/CoreFuncStart/FlowIsChToolKitError/0",
      "Download/TK1/FlowIsChToolKitError/1",
      "Download/TK2/FlowIsChToolKitError/2",
  };
  EXPECT_EQ(expected, FunnelSequence(web));
  const auto funnels = web.Calls("funnel");
  EXPECT_EQ(0, ParseJson(funnels[0].text)["kit_type"].asInt());
  EXPECT_EQ(2, ParseJson(funnels[1].text)["kit_type"].asInt());
}

// Close ends the flows that saw an error. The end events come in a fixed order, FlowError before
// the toolkit flow, although the toolkit error was reported first here.
TEST_F(SingleUserLogTest, CloseAfterFlowErrorSendsEndEventsOnCallersThreadBeforeGa4) {
  CSingleUserLog queue(env);
  queue.AddUserLog("Download", "FlowErrorIsChToolKitErrorCode", "TK1", false);
  queue.AddUserLog("Other", "FlowError", "DL025", false);
  EXPECT_EQ(0, queue.AddUserLog("CrashRate", "Close", "any", true));
  std::vector<std::string> mine;
  // The sender thread may be writing its queued events to the same record meanwhile, so filtering
  // by thread id is what makes the expected order definite.
  for (const auto& call : web.Calls())
    if (call.thread == std::this_thread::get_id())
      mine.push_back(call.kind == "ga4" ? "ga4:" + Ga4Names(call.text) : "funnel:" + FunnelNames(call.text));
  const std::vector<std::string> expected = {
      "funnel:Download/CoreFuncEnd/FlowError/0",
      "funnel:Download/CoreFuncEnd/FlowIsChToolKitError/0",
      "ga4:CrashRate/Close/any",
  };
  EXPECT_EQ(expected, mine);
  queue.WaitThreadForExit();
}

TEST_F(SingleUserLogTest, CloseWithoutFlowErrorSendsNoEndEvent) {
  CSingleUserLog queue(env);
  EXPECT_EQ(0, queue.AddUserLog("CrashRate", "Close", "x", true));
  EXPECT_TRUE(web.Calls("funnel").empty());
  queue.WaitThreadForExit();
}

// Four threads with ten errors each must produce the steps 1 to 40 without a gap or a repeat, and
// a single start event. Taking a number and deciding who sends the start therefore have to be
// atomic across callers.
TEST_F(SingleUserLogTest, StepNumbersAreUniqueUnderConcurrentCallers) {
  {
    CSingleUserLog queue(env);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) queue.AddUserLog("Other", "FlowError", "DL025", false);
      });
    for (auto& thread : threads) thread.join();
    queue.WaitThreadForExit();
  }
  std::set<int> steps;
  int starts = 0;
  for (const auto& call : web.Calls("funnel")) {
    const Json::Value actions = ParseJson(call.text)["actions"];
    // insert reports false for a number already in the set, which exposes a duplicate. The
    // ErrorReporting events have no func_step and are passed over.
    if (actions["event_action"].asString() == "CoreFuncStart") ++starts;
    else if (actions.isMember("func_step")) EXPECT_TRUE(steps.insert(actions["func_step"].asInt()).second);
  }
  EXPECT_EQ(1, starts);
  EXPECT_EQ(40u, steps.size());
  EXPECT_EQ(1, *steps.begin());
  EXPECT_EQ(40, *steps.rbegin());
}

TEST_F(SingleUserLogTest, FailingGa4EventIsSentFourTimesThenDropped) {
  web.ga4Result = -1;
  {
    CSingleUserLog queue(env);
    // A queued call gives 0 once the event is accepted; later send failures show up in the log and
    // not in this result.
    EXPECT_EQ(0, queue.AddUserLog("Download", "2.DownStart", "First", false));
    queue.WaitThreadForExit();
  }
  EXPECT_EQ(4u, web.Calls("ga4").size());
  // Four sends leave two of these lines, so the message marks the end of a round of attempts and
  // not every single failure.
  EXPECT_EQ(2u, logs.CountContaining("send ga4 fail in ga4 queue, retry is max, retcode = -1, Download###2.DownStart"));
}

TEST_F(SingleUserLogTest, FailingFunnelEventIsSentFourTimesThenDropped) {
  // Any non-zero result is meant to stand for failure here, be it positive like 300 or negative
  // like the -1 above.
  web.funnelResult = 300;
  {
    CSingleUserLog queue(env);
    EXPECT_EQ(0, queue.AddUserLog_funnel("", "", 0, "Download", "2.DownStart", "", false, false));
    queue.WaitThreadForExit();
  }
  EXPECT_EQ(4u, web.Calls("funnel").size());
  // The line has nothing in front of ### even though a category and an action were passed. The
  // call's first two arguments are the empty ones.
  EXPECT_EQ(2u, logs.CountContaining("send funnel fail in funnel queue, retry is max, retcode = 300, ###"));
}

// A waiting call gives the caller the code of the failed send, -3 or 4, after three attempts.
// Queued events get four.
TEST_F(SingleUserLogTest, WaitingSendsRunOnTheCallersThreadWithThreeAttempts) {
  CSingleUserLog queue(env);
  EXPECT_EQ(0, queue.AddUserLog("Download", "1.Start", "", true));
  web.ga4Result = -3;
  EXPECT_EQ(-3, queue.AddUserLog("Download", "1.Start", "", true));
  web.funnelResult = 4;
  EXPECT_EQ(4, queue.AddUserLog_funnelEx("Install", "Done", {}, true, false));
  size_t mineGa4 = 0, mineFunnel = 0;
  for (const auto& call : web.Calls()) {
    // Leaves out what the sender thread does on its own, such as asking for the identity, so the
    // totals cover the waiting calls alone.
    if (call.thread != std::this_thread::get_id()) continue;
    mineGa4 += call.kind == "ga4";
    mineFunnel += call.kind == "funnel";
  }
  EXPECT_EQ(4u, mineGa4);     // 1 + 3 attempts
  EXPECT_EQ(3u, mineFunnel);  // 3 attempts
  EXPECT_EQ(1u, logs.CountContaining("send ga4 fail, bWait = true, retry is max, retcode = -3, Download###1.Start"));
  EXPECT_EQ(1u, logs.CountContaining("send funnel fail, bWait = true, retry is max, retcode = 4, Install###Done"));
  queue.WaitThreadForExit();
}

// Without a reporting object a waiting call can tell its caller so with -1. A queued call has
// already returned 0 by the time its event is discarded, and the thread must still come to an end.
TEST_F(SingleUserLogTest, WithoutReportingObjectWaitingCallsGiveMinusOneAndQueuedAreDiscarded) {
  env->withWebLog = false;
  CSingleUserLog queue(env);
  EXPECT_EQ(-1, queue.AddUserLog("c", "a", "l", true));
  EXPECT_EQ(-1, queue.AddUserLog_funnel("", "", 0, "c", "a", "l", true, false));
  EXPECT_EQ(-1, queue.SendGA4Event("c", "a", "l"));
  EXPECT_EQ(0, queue.AddUserLog("c", "a", "l", false));
  EXPECT_EQ(0, queue.AddUserLog_funnelEx("c", "a", {}, false, false));
  EXPECT_TRUE(queue.WaitThreadForExit());
}

TEST_F(SingleUserLogTest, QueueDrainsAtExitAndReportingObjectIsDestroyedAfter) {
  {
    CSingleUserLog queue(env);
    for (int i = 0; i < 30; ++i) {
      queue.AddUserLog("Download", "Step", std::to_string(i).c_str(), false);
      queue.AddUserLog_funnel("", "", 0, "Download", "Step", std::to_string(i), false, false);
    }
    EXPECT_TRUE(queue.WaitThreadForExit());
    // Draining the queue does not destroy the reporting object; that happens when the queue object
    // itself goes away, as the check after the scope shows.
    EXPECT_EQ(0, env->destroyed.load());
  }
  EXPECT_EQ(1, env->destroyed.load());
  const auto ga4 = web.Calls("ga4");
  ASSERT_EQ(30u, ga4.size());
  // The index doubles as the label, so this proves first in, first out for the GA4 queue.
  for (int i = 0; i < 30; ++i) EXPECT_EQ("Download/Step/" + std::to_string(i), Ga4Names(ga4[i].text));
  EXPECT_EQ(30u, web.Calls("funnel").size());
}

// A send that is stuck must not hold up shutdown, yet the reporting object has to outlive it. With
// an exit wait of 0 the queue lets go of the thread, and destruction is put off until the send has
// returned.
TEST_F(SingleUserLogTest, TeardownNeverDestroysTheReportingObjectUnderARunningSend) {
  // Keeps the next send inside the fake until Release, which stands for a slow network.
  web.Hold();
  {
    CSingleUserLog queue(env);
    queue.SetExitWaitMs(0);
    queue.AddUserLog("Download", "Slow", "", false);
    // Wait (bounded) until the sender is inside the send.
    for (int i = 0; i < 20000 && web.Calls("ga4").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1u, web.Calls("ga4").size());
    EXPECT_TRUE(queue.WaitThreadForExit());  // gives up at once: the thread is detached
  }
  EXPECT_EQ(0, env->destroyed.load()) << "destroyed while the send was running";
  web.Release();
  // The thread is detached and cannot be joined, so the test polls for the destruction, with a
  // bound so that a failure ends the test instead of hanging it.
  for (int i = 0; i < 20000 && env->destroyed.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(1, env->destroyed.load());
}

// Failing to get an identity delays the events but does not block them: after the third refusal
// the GA4 event goes out as the fourth call, and the identity is not asked for again.
TEST_F(SingleUserLogTest, SenderAsksForIdentityFirstAtMostThreeTimes) {
  web.identityResult = -1;
  {
    CSingleUserLog queue(env);
    queue.AddUserLog("c", "a", "l", false);
    queue.WaitThreadForExit();
  }
  const auto calls = web.Calls();
  ASSERT_GE(calls.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ("identity", calls[i].kind);
  EXPECT_EQ("ga4", calls[3].kind);
  EXPECT_EQ(3u, web.Calls("identity").size());
}

TEST_F(SingleUserLogTest, Ga4QueryCarriesTheValuesAtSendTime) {
  CSingleUserLog queue(env);
  queue.SetBaseInfo(93, "9.9", "Editor", "https://dl.example/Editor_bing_x.exe", true, "", 4301);
  ASSERT_EQ(0, queue.SendGA4Event("Download", "2.DownStart", "a b"));
  const std::string query = web.Calls("ga4").back().text;
  EXPECT_EQ(
      "&tid=G-TESTTEST01&ep.qm_productname=Downloader&ep.qm_productversion=2.5.0.1&ep.qm_category=Download"
      "&ep.qm_action=2.DownStart&ep.qm_label=a b&en=2.DownStart&ep.cd1=2.5.0.1&ep.cd2=CN&ep.cd3=Bing"
      "&ep.cd4=Editor&ep.cd5=United States&ep.cd6=English&ep.cd7=Debian GNU/Linux 12 (bookworm) 64bit&ep.cd8=0",
      query);
  queue.WaitThreadForExit();
}

// These values are read in the constructor, before any event. Auto-run is set so that no sender
// thread starts, and the values must be filled in all the same. The wow64 flag chooses between the
// 64bit and 32bit ending of the system name.
TEST_F(SingleUserLogTest, IdentityValuesFromStartUp) {
  struct Case {
    std::string file, language;
    bool wow64;
    std::string clickId, os, uiLanguage, uiCountry;
  };
  const Case cases[] = {
      {"Setup_ab12cd.exe", "Chinese_Hong Kong SAR", true, "ab12cd", "Debian GNU/Linux 12 (bookworm) 64bit", "Chinese",
       "Hong Kong SAR"},
      {"Setup.exe", "Unknown", false, "", "Debian GNU/Linux 12 (bookworm) 32bit", "Unknown", "Unknown"},
      {"Setup_abc", "English_United States", true, "", "Debian GNU/Linux 12 (bookworm) 64bit", "English",
       "United States"},
  };
  for (const Case& c : cases) {
    auto environment = std::make_shared<FakeEnvironment>();
    environment->autoRun = true;
    environment->moduleFileName = c.file;
    environment->languageName = c.language;
    environment->wow64 = c.wow64;
    CSingleUserLog queue(environment);
    EXPECT_EQ(c.clickId, queue.ClickId()) << c.file;
    EXPECT_EQ(c.os, queue.OsText());
    EXPECT_EQ(c.uiLanguage, queue.UiLanguage());
    EXPECT_EQ(c.uiCountry, queue.UiCountry());
  }
}

TEST_F(SingleUserLogTest, CachedValues) {
  env->autoRun = true;
  CSingleUserLog queue(env);
  // An unknown address gives 0, so a stored 0 cannot be told from a missing entry.
  EXPECT_EQ(0, queue.GetCachedValue("http://x/a.exe"));
  queue.SetCachedValue("http://x/a.exe", 0);
  // A value stored under an empty address is not kept: reading it gives 0 and not 12.
  queue.SetCachedValue("", 12);
  EXPECT_EQ(0, queue.GetCachedValue("http://x/a.exe"));
  EXPECT_EQ(0, queue.GetCachedValue(""));
  queue.SetCachedValue("http://x/a.exe", 5'000'000'000);
  // A second store under the same address replaces the first, so 7 is what comes back.
  queue.SetCachedValue("http://x/a.exe", 7);
  EXPECT_EQ(7, queue.GetCachedValue("http://x/a.exe"));
  queue.SetLogFilePath("/tmp/x/Setup.log");
  EXPECT_EQ("/tmp/x/Setup.log", queue.GetLogFilePath());
  queue.SetDownloaderConfig(2);
  EXPECT_EQ(2, queue.GetDownloaderConfig());
}

// Supplies fixed values that differ from the empty strings a document holds without a window, so
// the test can see where the values came from.
class FixedWindow final : public platform::ITelemetryWindow {
 public:
  std::string ProductVersion() override { return "3.1.0"; }
  std::string InterfaceLanguageCode() override { return "zh-cn"; }
};

TEST_F(SingleUserLogTest, IsNewAcrossDaysAndWindowValuesInDocuments) {
  testing_support::TempDir work;
  testing_support::ManualClock clock;
  testing_support::ScopedClock scoped(clock);
  // Sets noon on the given day of March 2026: tm_year counts from 1900 and tm_mon from 0.
  const auto day = [&](int d) {
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = d;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    clock.SetNow(std::chrono::system_clock::from_time_t(std::mktime(&local)));
  };
  // A new queue on the same work folder plays the part of one program start. What carries over
  // between runs is galog.json and the fake's record, which is why back() is used to pick the
  // newest document.
  const auto runOnce = [&](bool withWindow) {
    CSingleUserLog queue(env);
    FixedWindow window;
    if (withWindow) queue.SetMainWindow(&window);
    queue.SetBaseInfo(1, "9.9", "Editor", "https://dl.example/x.exe", false, work.path().string(), 4301);
    // Sent as a waiting call, so the document is already recorded when it is read below.
    queue.AddUserLog_funnel("", "", 0, "c", "a", "l", true, false);
    queue.WaitThreadForExit();
    return ParseJson(web.Calls("funnel").back().text);
  };
  day(14);
  Json::Value doc = runOnce(false);
  EXPECT_EQ(1, doc["is_new"].asInt());
  // Without a window the version stays empty; the 9.9 passed to SetBaseInfo is not used in its
  // place.
  EXPECT_EQ("", doc["product_version"].asString());
  EXPECT_EQ("", doc["tools_lang"].asString());
  EXPECT_EQ(4301, doc["pid"].asInt());
  EXPECT_EQ("ab12cd", doc["rnclid"].asString());
  EXPECT_EQ(0, doc["kit_type"].asInt());
  // The start also leaves the tools version in galog.json, next to the date.
  EXPECT_EQ("2.5.0.1", ParseJson(testing_support::ReadWholeFile(work / "galog.json"))["version"].asString());

  // The date written by the first run makes this one count as not new. The window's values now
  // replace the empty strings.
  doc = runOnce(true);
  EXPECT_EQ(0, doc["is_new"].asInt()) << "second run the same day";
  EXPECT_EQ("3.1.0", doc["product_version"].asString());
  EXPECT_EQ("zh-cn", doc["tools_lang"].asString());

  day(15);
  EXPECT_EQ(1, runOnce(false)["is_new"].asInt()) << "next day";
  EXPECT_EQ(15, ParseJson(testing_support::ReadWholeFile(work / "galog.json"))["day"].asInt());
}

}  // namespace
