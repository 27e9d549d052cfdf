// The whole flow, headless, against the local services and the signed sample
// installer: one table of events per scenario.
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "InstallFixture.h"
#include "SquidProxy.h"
#include "install/FailureReport.h"
#include "install/Outcomes.h"
#include "platform/Endpoints.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProxyRoutes.h"
#include "platform/SettingsStore.h"
#include "services/FuntionImpl.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace fs = std::filesystem;
using install::InstallFlow;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing_support::LogCapture;
using testing_support::ReadWholeFile;

namespace install_test {
namespace {

// From the configuration to the end of the download rounds, before the outcome.
std::vector<std::string> Head(const std::string& source) {
  return {"error|Download|DownloadEnvReady", "error|Download|DownloadConfigReady|default_config=" + source,
          "ga4|Download|3.Downloading...|First", "funnel|Downloading|2|Downloading"};
}

const std::vector<std::string> DOWNLOAD_END = {
    "funnel|Downloading|3|DownFinsh", "ga4|Other|MDownloadTime|*", "funnel|Downloading|0|CoreFuncEnd",
    "ga4|Other|DownloadSpeed|*",      "ga4|Other|DownloadTime|*",
};

const std::vector<std::string> VERIFY = {
    "error|Download|DownloadSuccess",  "ga4|Download|Md5CheckStart|",   "funnel|Md5Check|0|CoreFuncStart",
    "funnel|Md5Check|1|Md5CheckStart", "ga4|Other|MMD5CheckTime|*",     "funnel|Md5Check|2|Md5CheckFinsh",
    "ga4|Other|MD5CheckTime|*",        "funnel|Md5Check|0|CoreFuncEnd", "ga4|Download|Md5CheckFinsh|",
};

const std::vector<std::string> INSTALL = {
    "ga4|Download|4.DownFinsh|First",    "ga4|Download|5.ProgramInstall|First",
    "funnel|Installing|0|CoreFuncStart", "funnel|Installing|1|ProgramInstall",
    "ga4|Other|MInstallTime|*",          "funnel|Installing|2|ProgramFinsh",
    "ga4|Download|6.ProgramFinsh|First", "funnel|Installing|0|CoreFuncEnd",
    "ga4|Other|InstallTime|*",           "ga4|Other|ProductVersion|3.4.1",
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> Attempt(const std::string& label = "") {
  std::vector<std::string> lines = {"error|Download|SliceDownloadStart"};
  if (!label.empty()) lines.push_back("ga4|Other|FlowError|" + label);
  return lines;
}

// Drops the events of the configuration fetch that a scenario does not look at.
std::vector<std::string> Without(std::vector<std::string> lines, const std::string& prefix) {
  std::erase_if(lines, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  return lines;
}

class InstallScenario : public InstallFlowTest {
 protected:
  // Remote configuration fetched by the pipeline itself.
  void ServeRemote(Signer signer = Signer::Trusted, const std::string& header = "product=Quillmarch Notes",
                   const std::map<std::string, std::string>& changes = {}) {
    Serve(BuildInstaller(header, signer));
    update.SetReply(RemoteReply(changes));
  }
  unsigned Install(InstallFlow& flow) {
    EXPECT_EQ(flow.BeginInstallTask(), 0);
    const unsigned end = window.RunUntilEnd(flow);
    flow.WaitForThreads(60000);
    return end;
  }
  std::string InstalledFile() const { return (fs::path(InstallFolder()) / "product.bin").string(); }
  // A run whose update service and download both met a page (or nothing): the
  // embedded configuration serves, one attempt, the result posted, the cause known.
  void ExpectPageEnding(InstallFlow& flow, EnumErrorCode result, const std::string& label) {
    EXPECT_EQ(Install(flow), install::WM_DOWNLOAD_FAILED);
    EXPECT_THAT(window.Posted(), ElementsAre(std::pair<unsigned, std::uintptr_t>(install::WM_DOWNLOAD_FAILED, result)));
    EXPECT_EQ(flow.Failure().cause, install::FailureCause::WebPage);
    EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
                ElementsAreArray(Join({{"error|Download|DownloadEnvReady", "ga4|Other|FlowError|" + label,
                                        "error|Download|DownloadConfigReady|default_config=1",
                                        "ga4|Download|3.Downloading...|First", "funnel|Downloading|2|Downloading"},
                                       Attempt(label),
                                       DOWNLOAD_END,
                                       {"ga4|Other|DownErrorCode|error_" + std::to_string(result)}})));
  }
};

// The run is its steps in their order: each step's events, one step after the other,
// are the events of a whole run.
TEST_F(InstallScenario, EventsFollowTheRunsSteps) {
  auto without = [](std::vector<std::string> lines, const std::string& line) {
    std::erase(lines, line);
    return lines;
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
      {"configuration", {"error|Download|DownloadEnvReady"}},
      {"source",
       {"error|Download|DownloadConfigReady|default_config=0", "ga4|Download|3.Downloading...|First",
        "funnel|Downloading|2|Downloading"}},
      {"download", Attempt()},
      {"download outcome", Join({DOWNLOAD_END, {"error|Download|DownloadSuccess"}})},
      {"verification", Join({without(VERIFY, "error|Download|DownloadSuccess"), {"ga4|Download|4.DownFinsh|First"}})},
      {"installer", without(INSTALL, "ga4|Download|4.DownFinsh|First")},
  };
  std::vector<std::string> names, events;
  for (const auto& [name, lines] : steps) {
    names.push_back(name);
    events.insert(events.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(InstallFlow::RunStepNames(), names);
  ServeRemote();
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"), ElementsAreArray(events));
}

TEST_F(InstallScenario, SuccessOnFirstAttemptInstallsAndStartsTheProduct) {
  ServeRemote();
  LogCapture log;
  install::FlowHooks hooks;
  std::vector<std::string> opened;
  hooks.openUrl = [&opened](const std::string& url) { opened.push_back(url); };
  auto flow = MakeFlow(hooks);
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);

  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("0"), Attempt(), DOWNLOAD_END, VERIFY, INSTALL})));
  EXPECT_THAT(opened, ElementsAre("http://127.0.0.1:9/welcome?lang=english"));  // the product page
  EXPECT_THAT(window.PostedMessages(),
              ElementsAre(install::WM_VERIFY_START, install::WM_INSTALLER_STARTED, install::WM_INSTALL_DONE));
  EXPECT_TRUE(fs::exists(InstalledFile()));
  // Installed: the installer (the product's full size) and its companions are gone.
  for (const char* suffix : {"", ".xml", ".db"}) EXPECT_FALSE(fs::exists(TargetPath() + suffix)) << suffix;
  EXPECT_EQ(window.startClicks.load(), 1);  // NeedStart_flag 1
  EXPECT_TRUE(alert.Reports().empty());
  // The installer's log holds the switches it was given, each as one argument.
  std::string logText;
  for (const auto& entry : fs::directory_iterator(platform::TempPath()))
    if (entry.path().extension() == ".log") logText = ReadWholeFile(entry.path());
  EXPECT_NE(logText.find("arg: /DIR=" + InstallFolder() + "/\n"), std::string::npos) << logText;
  EXPECT_NE(logText.find("arg: /LANG=en\n"), std::string::npos);
  EXPECT_NE(logText.find("arg: /VERYSILENT\n"), std::string::npos);
  const auto entry = platform::SettingsStore::ReadString(
      platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Quillmarch Notes}_is1",
      "InstallLocation");
  EXPECT_EQ(entry.value_or(""), InstallFolder() + "/");
  EXPECT_TRUE(log.Contains(" Configure Load From XML! "));
  // The check used the digests computed behind the download; the file was not read again.
  EXPECT_TRUE(log.Contains(" VerifyEmbeddedSignature result is 0, "));
  EXPECT_FALSE(log.Contains(" signature digest computed again from the file"));
  EXPECT_FALSE(log.Contains(" download digests cannot vouch for the file"));
  // A download of well under a second still gives a finite speed.
  for (const auto& e : telemetry.Events())
    if (e.action == "DownloadSpeed") EXPECT_THAT(e.label, testing::MatchesRegex("[0-9]+\\.[0-9][0-9]MB/s"));
  EXPECT_EQ(update.Queries().size(), 1u);
}

TEST_F(InstallScenario, SuccessOnFifthAttempt) {
  ServeRemote();
  // Failed attempts pause before the next one; this clock moves only when waited on.
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  LogCapture log;
  install::FlowHooks hooks;
  int calls = 0;
  hooks.download = [&calls](const std::string& url, const std::string& path, std::string& report,
                            const CDownLoadImpl::ProgressCallback& progress) {
    if (++calls < 5) return EC_NETWORK_DOWN;
    return CDownLoadImpl::SuperDownloadFile(url, path, report, progress);
  };
  auto flow = MakeFlow(hooks);
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("0"), Attempt("DL010"), Attempt("DL010"), Attempt("DL010"), Attempt("DL010"),
                                     Attempt(), DOWNLOAD_END, VERIFY, INSTALL})));
  EXPECT_TRUE(log.Contains("Success\xEF\xBC\x8CThe Retry Frequency is: 4"));
  // Each failure at once paused longer than the one before.
  for (const char* pause : {"1000", "2000", "4000", "8000"})
    EXPECT_EQ(log.CountContaining(std::string(" next attempt in ms: ") + pause), 1u) << pause;
}

// A connection of the download dropped once: the attempt ends as soon as nothing else
// runs, the next one comes after the pause between attempts and fetches only the rest
// of the cut range, and the installer is the one served. Time passes only on silent
// supervision passes (a second each) and in the pause, so a minute of silence before
// the next attempt shows as a download of over sixty seconds.
TEST_F(InstallScenario, ConnectionDroppedOnceCostsOnlyThePauseBetweenAttempts) {
  const std::string bytes = BuildInstaller("product=Quillmarch Notes", Signer::Trusted);
  Serve(bytes);
  update.SetReply(RemoteReply());
  testing_support::TestResource cut = testing_support::TestResource::Body(bytes);
  cut.cutAfter = 300000;
  cut.faultyGets = 1;
  files.Set(INSTALLER_PATH, cut);
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  LogCapture log;
  install::FlowHooks hooks;
  hooks.download = [&clock](const std::string& url, const std::string& path, std::string& report,
                            const CDownLoadImpl::ProgressCallback& progress) {
    int64_t last = -1;
    return CDownLoadImpl::SuperDownloadFile(url, path, report, [&](int64_t cur, int64_t total) {
      if (cur == last) clock.Advance(1000);
      last = cur;
      progress(cur, total);
    });
  };
  auto flow = MakeFlow(hooks);
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("0"), Attempt("DL011"), Attempt(), DOWNLOAD_END, VERIFY, INSTALL})));
  EXPECT_TRUE(log.Contains("Success\xEF\xBC\x8CThe Retry Frequency is: 1"));
  for (const auto& e : telemetry.Events()) {
    if (e.action == "MDownloadTime") { EXPECT_LE(std::stoi(e.label), 5) << "seconds of download"; }
  }
  // The first answer (of whichever task came first) was cut 300,000 bytes in: the next
  // attempt asks for that range's rest alone, and no range is asked for twice.
  const auto ranges = files.Ranges(INSTALLER_PATH);
  ASSERT_GE(ranges.size(), 2u);
  ASSERT_EQ(ranges[0].rfind("bytes=", 0), 0u) << ranges[0];
  const int64_t cutStart = std::stoll(ranges[0].substr(6));
  EXPECT_EQ(ranges.back().rfind("bytes=" + std::to_string(cutStart + 300000) + "-", 0), 0u) << ranges.back();
  EXPECT_EQ(std::set<std::string>(ranges.begin(), ranges.end()).size(), ranges.size());
}

TEST_F(InstallScenario, TwelveFailuresPostTheLastResult) {
  ServeRemote();
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  const int64_t start = clock.TickMs();
  LogCapture log;
  const std::vector<int> results = {9, 10, 6, 13, 7, 8, 11, 12, 15, 2, 9, 12};
  const std::vector<std::string> labels = {"DL010", "DL011", "DL012", "DL022", "DL027", "DL028",
                                           "DL029", "DL030", "DL031", "DL017", "DL010", "DL030"};
  install::FlowHooks hooks;
  size_t calls = 0;
  hooks.download = [&](const std::string&, const std::string&, std::string&, const CDownLoadImpl::ProgressCallback&) {
    return static_cast<EnumErrorCode>(results[calls++ % results.size()]);
  };
  auto flow = MakeFlow(hooks);
  EXPECT_EQ(Install(*flow), install::WM_DOWNLOAD_FAILED);

  std::vector<std::string> expected = Head("0");
  for (const auto& label : labels) expected = Join({expected, Attempt(label)});
  expected = Join({expected, DOWNLOAD_END, {"ga4|Other|DownErrorCode|error_12"}});
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"), ElementsAreArray(expected));
  EXPECT_EQ(calls, 12u);
  EXPECT_THAT(window.Posted(), ElementsAre(std::pair<unsigned, std::uintptr_t>(install::WM_DOWNLOAD_FAILED, 12)));
  // The one redirect failure was reported, with the URLs it concerned.
  const auto reports = alert.Reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto form = testing_support::ParseForm(reports[0]);
  EXPECT_EQ(form.at("exception_code"), "Url_Too_Many_Redirects");
  EXPECT_EQ(form.at("pid"), "277");
  EXPECT_EQ(form.at("other"),
            update.Url() + "/queryDownloader?LanguageId=1033&SoftWareID=277&SiteID=1," + files.Url(INSTALLER_PATH));
  EXPECT_EQ(log.CountContaining(" The Retry Frequency is: 11"), 1u);
  // Failures at once: 1, 2, 4 ... 32 s, then the longest pause, none after the last.
  EXPECT_EQ(log.CountContaining(" next attempt in ms: 60000"), 5u);
  EXPECT_EQ(log.CountContaining(" next attempt in ms: "), 11u);
  EXPECT_GE(clock.TickMs() - start, 63000 + 5 * 60000);
  EXPECT_TRUE(log.Contains(" Send error report1, response is {\"code\":0}, return 0"));
}

// A disk that fills during the download: no further attempt, the flow-error and
// space events of the space check, and the not-enough-space box instead of the
// download failure.
TEST_F(InstallScenario, FullDiskEndsTheDownloadWithTheNoSpaceBox) {
  ServeRemote();
  install::FlowHooks hooks;
  int calls = 0;
  hooks.download = [&calls](const std::string&, const std::string&, std::string&,
                            const CDownLoadImpl::ProgressCallback&) {
    ++calls;
    return EC_NO_SPACE;
  };
  const std::string work = WorkFolder();
  hooks.freeBytes = [work](const std::string& path) {
    return std::optional<uint64_t>(path == work ? 4096 : 1ULL << 40);
  };
  auto flow = MakeFlow(hooks);
  EXPECT_EQ(Install(*flow), install::WM_NO_SPACE);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(flow->Failure().cause, install::FailureCause::NoSpace);
  // The folder that filled and what the whole file needs there.
  EXPECT_EQ(flow->Failure().folder + "/", work);
  EXPECT_EQ(flow->Failure().neededBytes, installerSize);
  EXPECT_THAT(window.Posted(), ElementsAre(std::pair<unsigned, std::uintptr_t>(install::WM_NO_SPACE,
                                                                               install::NO_SPACE_DURING_DOWNLOAD)));
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("0"),
                                     Attempt("DL008"),
                                     {"ga4|Other|NoEnoughSpace|download_4096"},
                                     DOWNLOAD_END,
                                     {"ga4|Other|DownErrorCode|error_17"}})));
}

// A temporary folder in memory too small for the installer, the install folder on a
// disk with room: the download goes to a private folder in the install folder, is
// installed from there, and the folder goes with the run.
TEST_F(InstallScenario, SmallTemporaryFolderDownloadsIntoTheInstallFolder) {
  ServeRemote();  // signed in the roomy temporary folder
  SmallTmpfs small(dir / "smalltmp", 256 * 1024);
  if (!small.Ready()) GTEST_SKIP() << "no small tmpfs for the temporary folder: " << small.Why();
  tmpdir.reset();
  tmpdir = std::make_unique<ScopedEnv>("TMPDIR", (dir / "smalltmp").string());
  LogCapture log;
  auto flow = MakeFlow();
  flow->AsyncGetCbsInfoThreadFunc();  // the remote configuration, with the size, came first
  ASSERT_EQ(configure.getSource(), Remote);
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  EXPECT_TRUE(fs::exists(InstalledFile()));
  const std::string privatePrefix = InstallFolder() + "/" + InstallFlow::PRIVATE_DOWNLOAD_PREFIX;
  EXPECT_TRUE(log.Contains(" private download folder: " + privatePrefix)) << privatePrefix;
  EXPECT_TRUE(log.Contains(" [Download File Path]: " + privatePrefix));
  EXPECT_TRUE(log.Contains(" private download folder removed: " + privatePrefix));
  for (const auto& entry : fs::directory_iterator(InstallFolder()))
    EXPECT_NE(entry.path().filename().string().rfind(InstallFlow::PRIVATE_DOWNLOAD_PREFIX, 0), 0u) << entry.path();
  // Nothing of the installer's size was written to the small folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir / "smalltmp"))
    if (entry.is_regular_file()) EXPECT_LT(entry.file_size(), 128u * 1024) << entry.path();
}

TEST_F(InstallScenario, NoUsableUrl) {
  ServeRemote(Signer::Trusted, "product=Quillmarch Notes",
              {{"Download_url", "http://cdn.example.invalid/a.exe"},
               {"Extra_download_url", "http://127.0.0.1:9/dl.b/QuillmarchNotes_setup.exe"}});
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_DOWNLOAD_FAILED);
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAre("error|Download|DownloadEnvReady", "error|Download|DownloadConfigReady|default_config=0",
                          "ga4|Other|FlowError|DL023"));
  EXPECT_THAT(window.Posted(), ElementsAre(std::pair<unsigned, std::uintptr_t>(install::WM_DOWNLOAD_FAILED, 14)));
  EXPECT_EQ(configure.getState(), 1);  // the next run asks the service again
  EXPECT_EQ(files.GetCount(INSTALLER_PATH), 0);
}

TEST_F(InstallScenario, WrongMd5WithValidSignatureInstallsAndReports) {
  ServeRemote();
  update.SetReply(RemoteReply({{"Md5", "0123456789abcdef0123456789abcdef"}}));
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  std::vector<std::string> verify = VERIFY;
  verify.push_back("ga4|Other|FlowError|DL013");
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("0"), Attempt(), DOWNLOAD_END, verify, INSTALL})));
  ASSERT_EQ(alert.Reports().size(), 1u);
  EXPECT_EQ(testing_support::ParseForm(alert.Reports()[0]).at("exception_code"), "MD5_Check_Fail_Cfg1");
  EXPECT_TRUE(fs::exists(InstalledFile()));
}

TEST_F(InstallScenario, InvalidSignatureRunsNothing) {
  ServeRemote(Signer::Stranger);
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_VERIFY_FAILED);
  std::vector<std::string> verify = VERIFY;
  verify.push_back("ga4|Other|FlowError|DL014");
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("0"), Attempt(), DOWNLOAD_END, verify})));
  ASSERT_EQ(alert.Reports().size(), 1u);
  EXPECT_EQ(testing_support::ParseForm(alert.Reports()[0]).at("exception_code"), "Hash_Check_Fail_Cfg1");
  EXPECT_FALSE(fs::exists(InstallFolder() + "/product.bin"));
  EXPECT_EQ(flow->VerificationDone(), 1);
  EXPECT_EQ(flow->Failure().cause, install::FailureCause::SignatureInvalid);
}

// MD5 wrong and the signature with it: the file changed on the way, and the failure
// view says so instead of blaming the publisher.
TEST_F(InstallScenario, DamagedDownloadIsItsOwnCause) {
  ServeRemote(Signer::Stranger);
  update.SetReply(RemoteReply({{"Md5", "0123456789abcdef0123456789abcdef"}}));
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_VERIFY_FAILED);
  EXPECT_THAT(FlowEvents(), testing::Contains("ga4|Other|FlowError|DL015"));
  ASSERT_EQ(alert.Reports().size(), 1u);
  EXPECT_EQ(testing_support::ParseForm(alert.Reports()[0]).at("exception_code"), "MD5_Hash_Check_Fail_Cfg1");
  EXPECT_EQ(flow->Failure().cause, install::FailureCause::DamagedDownload);
  EXPECT_FALSE(fs::exists(InstalledFile()));
}

// Every download result of the table of outcomes, through the whole flow: its
// FlowError label at each attempt, as many attempts as its retry column says, the
// message the window gets and the failure cause.
TEST_F(InstallScenario, EveryDownloadOutcomeEndsAsItsRowSays) {
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  for (const install::OutcomeRow& row : install::Outcomes()) {
    if (row.result == 0 || row.outcome == install::Outcome::NoUrl) continue;
    SCOPED_TRACE(static_cast<int>(row.outcome));
    // A result no row names stands for every other one.
    const int result = row.result > 0 ? row.result : 2;
    ServeRemote();
    telemetry.Clear();
    window.Clear();
    install::FlowHooks hooks;
    hooks.freeBytes = [](const std::string&) { return std::optional<uint64_t>(uint64_t{1} << 40); };
    int calls = 0;
    hooks.download = [&](const std::string&, const std::string&, std::string&, const CDownLoadImpl::ProgressCallback&) {
      ++calls;
      return static_cast<EnumErrorCode>(result);
    };
    auto flow = MakeFlow(hooks);
    EXPECT_EQ(Install(*flow), row.message);
    EXPECT_EQ(calls, row.after == install::AfterAttempt::Retry ? InstallFlow::TOTAL_ATTEMPTS : 1);
    const auto events = FlowEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), std::string("ga4|Other|FlowError|") + row.flowError), calls);
    const std::uintptr_t wParam = row.message == install::WM_DOWNLOAD_FAILED ? static_cast<std::uintptr_t>(result)
                                  : row.message == install::WM_NO_SPACE      ? install::NO_SPACE_DURING_DOWNLOAD
                                                                             : 0;
    EXPECT_THAT(window.Posted(), ElementsAre(std::pair<unsigned, std::uintptr_t>(row.message, wParam)));
    EXPECT_EQ(flow->Failure().cause, row.cause);
    EXPECT_EQ(install::MessageBoxFor(row.message, wParam), row.messageBox);
  }
}

// The server's answer about the file: a status that the next attempt cannot change ends
// the run after one attempt, at once by the program's clock, and the running page never
// says that it tries again; statuses that ask to come back keep every attempt, each
// failed one told on the running page.
TEST_F(InstallScenario, AnswersNoAttemptCanChangeEndTheRunAtOnce) {
  struct Case {
    int status;
    bool final;
  };
  const Case cases[] = {{404, true}, {403, true}, {410, true}, {500, false}, {429, false}, {408, false}};
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ServeRemote();
    testing_support::TestResource refused = testing_support::TestResource::Body("unused");
    refused.headStatus = c.status;
    refused.forcedStatus = c.status;
    files.Set(INSTALLER_PATH, refused);
    telemetry.Clear();
    window.Clear();
    LogCapture log;
    auto flow = MakeFlow();
    const int64_t start = clock.TickMs();
    EXPECT_EQ(Install(*flow), install::WM_DOWNLOAD_FAILED);
    EXPECT_EQ(flow->Failure().cause, install::FailureCause::HttpStatus);
    EXPECT_EQ(flow->Failure().httpStatus, c.status);
    const auto events = FlowEvents();
    const auto attempts = std::count(events.begin(), events.end(), std::string("error|Download|SliceDownloadStart"));
    std::vector<std::pair<int, int>> lines;
    if (!c.final)
      for (int next = 2; next <= InstallFlow::TOTAL_ATTEMPTS; ++next)
        lines.emplace_back(next, InstallFlow::TOTAL_ATTEMPTS);
    EXPECT_EQ(window.AttemptLines(), lines);
    if (c.final) {
      EXPECT_EQ(attempts, 1);
      // One size probe: its answer is the same for every further one.
      EXPECT_LT(clock.TickMs() - start, 3000);
      EXPECT_EQ(log.CountContaining(" before getContentLength GetHeader"), 1u);
      EXPECT_TRUE(log.Contains(" http_status_" + std::to_string(c.status) + ": no further attempt can change it"));
    } else {
      EXPECT_EQ(attempts, InstallFlow::TOTAL_ATTEMPTS);
    }
  }
}

// The proxy wants a login and none is given (no one to ask, or the box answered with
// Cancel): the next attempt would meet the same refusal, so there is none.
TEST_F(InstallScenario, DeclinedProxyLoginEndsTheRunAtOnce) {
  if (!testing_support::SquidProxy::Available()) GTEST_SKIP() << "squid is not installed";
  testing_support::SquidProxy squid(testing_support::SquidLogin::Basic);
  ASSERT_TRUE(squid.Started());
  ServeRemote();
  ScopedEnv proxy("http_proxy", squid.Url());
  ScopedEnv bypass("no_proxy", "");
  int asked = 0;
  session->Proxies().SetLoginPrompt([&](const std::string&, bool) -> std::optional<platform::ProxyLogin> {
    ++asked;
    return std::nullopt;
  });
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  auto flow = MakeFlow();
  const int64_t start = clock.TickMs();
  EXPECT_EQ(Install(*flow), install::WM_DOWNLOAD_FAILED);
  EXPECT_EQ(flow->Failure().cause, install::FailureCause::ProxyLoginRefused);
  EXPECT_EQ(asked, 1);
  const auto events = FlowEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), std::string("error|Download|SliceDownloadStart")), 1);
  EXPECT_TRUE(window.AttemptLines().empty());
  EXPECT_LT(clock.TickMs() - start, 3000);
}

TEST_F(InstallScenario, InstallerTimeOutLeavesItRunning) {
  ServeRemote(Signer::Trusted, "product=Quillmarch Notes\nmode=hang");
  install::FlowHooks hooks;
  int waits = 0;
  // Every one-second wait answers "still running" at once.
  hooks.waitInstaller = [&waits](platform::ChildProcess&, int64_t) {
    ++waits;
    return false;
  };
  auto flow = MakeFlow(hooks);
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_TIMEOUT);
  EXPECT_EQ(waits, 242);  // time-out 240: two waits more than the seconds
  const std::vector<std::string> timeout = {"ga4|Download|4.DownFinsh|First",    "ga4|Download|5.ProgramInstall|First",
                                            "funnel|Installing|0|CoreFuncStart", "funnel|Installing|1|ProgramInstall",
                                            "ga4|Other|FlowError|DL016",         "funnel|Installing|0|CoreFuncEnd"};
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("0"), Attempt(), DOWNLOAD_END, VERIFY, timeout})));
  EXPECT_TRUE(flow->InstallerFinished());
  // The installer still runs; the test ends it.
  int found = 0;
  for (const auto& p : platform::ListProcesses().value_or(std::vector<platform::ProcessEntry>{})) {
    auto process = platform::OpenedProcess::Open(p.pid);
    if (process && process->ExecutablePath() == TargetPath()) {
      ++found;
      process->Kill();
    }
  }
  EXPECT_EQ(found, 1);
}

TEST_F(InstallScenario, MatchingCompanionRecordReusesTheVerifiedDownload) {
  ServeRemote();
  {
    // An install that failed keeps the verified download for the retry.
    setenv("SAMPLE_INSTALLER_MODE", "fail", 1);
    auto first = MakeFlow();
    const unsigned end = Install(*first);
    unsetenv("SAMPLE_INSTALLER_MODE");
    ASSERT_EQ(end, install::WM_INSTALL_FAILED);
  }
  ASSERT_TRUE(fs::exists(TargetPath() + ".db"));
  // The record's digest in capitals still matches after lower-casing.
  std::string record = ReadWholeFile(TargetPath() + ".db");
  for (char& c : record) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  record.replace(0, std::string(VERSION).size(), VERSION);
  std::ofstream(TargetPath() + ".db", std::ios::trunc) << record;
  const int getsBefore = files.GetCount(INSTALLER_PATH);

  FakeInstallWindow second;
  second.SetInstallFolder(InstallFolder());
  install::InstallFlow flow(second, configure, *layout, Hooks());
  ASSERT_EQ(flow.BeginInstallTask(), 0);
  EXPECT_EQ(second.RunUntilEnd(flow), install::WM_INSTALL_DONE);
  flow.WaitForThreads(60000);
  EXPECT_EQ(files.GetCount(INSTALLER_PATH), getsBefore);  // nothing downloaded again
  EXPECT_FALSE(fs::exists(TargetPath()));                 // installed now: no longer kept
}

// Names and versions from the reply decide only one name each: the download and its
// companions stay in the private work folder, and nothing lands beside it.
TEST_F(InstallScenario, HostileNamesInTheReplyStayInsideTheWorkFolder) {
  struct Case {
    std::map<std::string, std::string> reply;
    std::string folder;  // under the private temporary folder
    std::string file;
  } cases[] = {
      {{{"Software_name", "../../escaped"}, {"Extra_download_url", ""}}, ".._.._escaped", "_3.4.1.exe"},
      {{{"Software_version", "1/../../../escaped"}},
       "QuillmarchNotes_setup",
       "QuillmarchNotes_setup_1_.._.._.._escaped.exe"},
      {{{"Software_name", ".."}, {"Software_version", "\t..\n"}, {"Extra_download_url", ""}}, "_", "__.._.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.file);
    telemetry.Clear();
    ServeRemote(Signer::Trusted, "product=Quillmarch Notes", c.reply);
    LogCapture log;
    auto flow = MakeFlow();
    EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
    const fs::path folder = fs::path(platform::TempPath()) / c.folder;
    EXPECT_TRUE(log.Contains(" installer removed after the install: " + (folder / c.file).string()));
    // Only the work folders and the installer's log are in the temporary folder, and
    // nothing named after the reply outside it.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      EXPECT_NE(e.path().filename().string().rfind("escaped", 0), 0u) << e.path();
    for (const auto& e : fs::directory_iterator(platform::TempPath()))
      EXPECT_TRUE(e.is_directory() || e.path().extension() == ".log") << e.path();
    configure.setState(1);
  }
}

TEST_F(InstallScenario, UpdateServiceDownUsesTheEmbeddedConfiguration) {
  Serve(BuildInstaller("product=Quillmarch Notes", Signer::Trusted));
  const std::string down = "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort());
  platform::OverrideEndpoint("update_service", down);
  // A leftover of an earlier run is removed before an embedded-configuration download.
  fs::create_directories(WorkFolder());
  std::ofstream(TargetPath() + ".xml") << "<stale/>";
  LogCapture log;
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("1"), Attempt(), DOWNLOAD_END, VERIFY, INSTALL})));
  EXPECT_TRUE(log.Contains(" Configure Load From File! "));
  EXPECT_TRUE(log.Contains(" Configure Load From File, clearAppData Before Download! "));
  // The embedded digest is wrong on purpose: an embedded configuration never checks it.
  EXPECT_FALSE(fs::exists(TargetPath() + ".db"));
  EXPECT_TRUE(alert.Reports().empty());
}

TEST_F(InstallScenario, ProxyFromTheEnvironmentIsLoggedWithoutItsPassword) {
  ServeRemote();
  ScopedEnv proxy("http_proxy", "http://user:secret@proxy.example.invalid:3128");
  ScopedEnv bypass("no_proxy", "127.0.0.1,localhost");
  LogCapture log;
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  EXPECT_TRUE(log.Contains(" Get proxy: 1, 0"));
  EXPECT_TRUE(log.Contains(" Proxy info2: http://proxy.example.invalid:3128"));
  EXPECT_TRUE(log.Contains(" Proxy info3: 127.0.0.1,localhost"));
  EXPECT_FALSE(log.Contains("secret"));
}

// Through a proxy that wants a login, with the login stored in the proxy's address:
// libcurl answers the 407 inside each request, so every header text holds the 407 page
// before the answer, and the file's size is the answer's, not the page's.
TEST_F(InstallScenario, ProxyWithAStoredLoginInstalls) {
  if (!testing_support::SquidProxy::Available()) GTEST_SKIP() << "squid is not installed";
  testing_support::SquidProxy squid(testing_support::SquidLogin::Basic);
  ASSERT_TRUE(squid.Started());
  ServeRemote();
  ScopedEnv proxy("http_proxy", "http://alice:s3cret%40pass@127.0.0.1:" + std::to_string(squid.Port()));
  ScopedEnv bypass("no_proxy", "");
  LogCapture log;
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE) << squid.AccessLog();
  EXPECT_GE(squid.Count("TCP_DENIED/407"), 1) << squid.AccessLog();
  EXPECT_GE(squid.Count(files.Url(INSTALLER_PATH)), 1) << squid.AccessLog();
  EXPECT_FALSE(log.Contains("nothing downloaded"));
  EXPECT_FALSE(log.Contains("s3cret"));
}

// The desktop's only proxy refuses connections: every request fails at once, and the
// failure names the proxy, not the network.
TEST_F(InstallScenario, ProxyThatRefusesConnectionsIsTheCause) {
  ServeRemote();
  ScopedEnv proxy("http_proxy", "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  ScopedEnv bypass("no_proxy", "");
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  LogCapture log;
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_DOWNLOAD_FAILED);
  EXPECT_EQ(flow->Failure().cause, install::FailureCause::ProxyUnreachable);
  EXPECT_EQ(files.GetCount(INSTALLER_PATH), 0);
  EXPECT_EQ(log.CountContaining(" Proxy unreachable (7), skipped for this run: "), 1u);
}

// The embedded configuration's size bounds every download: a reply whose Filesize is
// zero or missing, and a reply that cannot be had at all, leave the embedded size in
// force, so a server announcing another size gets nothing written.
TEST_F(InstallScenario, TheEmbeddedSizeBoundsADownloadTheReplyGivesNoSizeFor) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> reply;
    bool serviceDown;
  } cases[] = {
      {"a zero size", {{"Filesize", "0"}}, false},
      {"no size", {{"Filesize", ""}}, false},
      {"no usable reply", {}, true},
  };
  testing_support::ManualClock clock;  // the pauses between attempts pass at once
  testing_support::ScopedClock useClock(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeRemote(Signer::Trusted, "product=Quillmarch Notes", c.reply);
    if (c.serviceDown)
      platform::OverrideEndpoint("update_service", "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
    layout = std::make_unique<ArchiveLabelSource>(EmbeddedXml({{"Filesize", "1048576"}}));
    LogCapture log;
    auto flow = MakeFlow();
    EXPECT_EQ(Install(*flow), install::WM_DOWNLOAD_FAILED);
    EXPECT_TRUE(log.Contains(" server announces " + std::to_string(installerSize) +
                             " bytes, the configuration 1048576: nothing downloaded"));
    EXPECT_EQ(files.GetCount(INSTALLER_PATH), 0);
    for (const char* suffix : {"", ".xml"}) EXPECT_FALSE(fs::exists(TargetPath() + suffix)) << suffix;
    configure.setState(1);
  }
}

TEST_F(InstallScenario, OldSystemLinkThatIsGoneFallsBackToTheEmbeddedUrl) {
  // Never true on this platform; the OS probe is the seam.
  ServeRemote(Signer::Trusted, "product=Quillmarch Notes", {{"Download_url", files.Url("/old/Notes_bkwin.exe")}});
  layout = std::make_unique<ArchiveLabelSource>(EmbeddedXml({{"Download_url", files.Url("/embedded/Notes.exe")}}));
  install::FlowHooks hooks;
  hooks.osVersion = [](float& version) {
    version = 6.3f;
    return std::string("Windows 8.1");
  };
  std::vector<std::string> probed, downloaded;
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  hooks.probeUrl = [&probed](const std::string& url, long& status) {
    probed.push_back(url);
    status = 404;
    return 0;
  };
  hooks.download = [&downloaded](const std::string& url, const std::string&, std::string&,
                                 const CDownLoadImpl::ProgressCallback&) {
    downloaded.push_back(url);
    return EC_NO_SPEED;
  };
  LogCapture log;
  auto flow = MakeFlow(hooks);
  EXPECT_EQ(Install(*flow), install::WM_DOWNLOAD_FAILED);
  EXPECT_THAT(probed, ElementsAre(files.Url("/old/Notes_bkwin.exe")));
  ASSERT_EQ(downloaded.size(), 12u);
  EXPECT_EQ(downloaded[0], files.Url("/embedded/Notes.exe"));
  EXPECT_EQ(flow->UsedUrl(), files.Url("/embedded/Notes.exe"));
  EXPECT_TRUE(log.Contains(" Curl check win78 link, http code is 404, curl code is 0"));
  EXPECT_THAT(update.Queries(), ElementsAre("LanguageId=1033&SoftWareID=277&SiteID=1&package_type=5"));
}

TEST_F(InstallScenario, AutomaticModeCleansUpAndStartsTheProgramAgain) {
  ServeRemote();
  flags["AutoRun"] = true;
  // The clock only moves when told, so the pause before the clean-up costs nothing.
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  install::FlowHooks hooks;
  std::vector<std::string> restarted;
  int released = 0;
  hooks.restartSelf = [&restarted](const std::string& path) {
    restarted.push_back(path);
    return 0;
  };
  hooks.releaseInstanceLock = [&released] { ++released; };
  LogCapture log;
  auto flow = MakeFlow(hooks);
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  EXPECT_THAT(restarted, ElementsAre(platform::ModulePath().string()));
  EXPECT_EQ(released, 1);
  EXPECT_EQ(window.closeRequests.load(), 1);
  EXPECT_EQ(window.startClicks.load(), 0);  // automatic mode never starts the product
  for (const char* suffix : {"", ".xml", ".db"}) EXPECT_FALSE(fs::exists(TargetPath() + suffix)) << suffix;
  for (int step = 1; step <= 8; ++step) EXPECT_TRUE(log.Contains(" Force Exit " + std::to_string(step))) << step;
}

// A hotel's or an airport's network before its user signed in: every address answers
// with the sign-in page. The update service's page is dropped (the embedded
// configuration serves), the download's page ends the run after one attempt, and the
// view can say why.
TEST_F(InstallScenario, CaptivePortalEndsTheRunWithTheWebPageCause) {
  Serve(BuildInstaller("product=Quillmarch Notes", Signer::Trusted));
  testing_support::CaptivePortal portal;
  platform::OverrideEndpoint("update_service", portal.Url());
  layout = std::make_unique<ArchiveLabelSource>(
      EmbeddedXml({{"Download_url", portal.Url(INSTALLER_PATH)},
                   {"Extra_download_url", portal.Url("/mirror/QuillmarchNotes_setup.exe")}}));
  LogCapture log;
  auto flow = MakeFlow();
  ExpectPageEnding(*flow, EC_WEB_PAGE, "DL033");
  EXPECT_TRUE(log.Contains(" update service answered with a web page instead of the download information"));
  EXPECT_TRUE(log.Contains(" size probe answered with a web page (text/html; charset=utf-8) instead of the file: "));
  EXPECT_TRUE(log.Contains(" the network answered with a web page instead of the installer, no further attempt"));
  // One question each: the service's, and the size probe that met the page.
  std::vector<std::string> asked;
  for (const auto& r : portal.Requests()) asked.push_back(r.method + " " + r.path);
  EXPECT_THAT(asked, ElementsAre("GET /queryDownloader", "HEAD " + std::string(INSTALLER_PATH)));

  // The retry asks the update service again: after signing in, the network may let it through.
  EXPECT_EQ(configure.getState(), 1);
}

// An empty reply where the download information and then the installer were expected.
TEST_F(InstallScenario, EmptyRepliesEndTheRunWithTheWebPageCause) {
  files.Set(INSTALLER_PATH, testing_support::TestResource::Body(""));
  update.SetReply("");
  LogCapture log;
  auto flow = MakeFlow();
  ExpectPageEnding(*flow, EC_EMPTY_FILE, "DL034");
  EXPECT_TRUE(log.Contains(" update service answered with nothing instead of the download information"));
  EXPECT_EQ(files.HeadCount(INSTALLER_PATH), 1);
}

// Every attempt answered with an error status: the last status is the cause. The
// retry that installs forgets it.
TEST_F(InstallScenario, ServersErrorStatusIsTheCause) {
  const std::string installer = BuildInstaller("product=Quillmarch Notes", Signer::Trusted);
  Serve(installer);
  update.SetReply(RemoteReply());
  testing_support::TestResource refused = testing_support::TestResource::Body("unused");
  refused.headStatus = 503;
  refused.forcedStatus = 503;
  files.Set(INSTALLER_PATH, refused);
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock(clock);
  auto flow = MakeFlow();
  EXPECT_EQ(Install(*flow), install::WM_DOWNLOAD_FAILED);
  EXPECT_EQ(flow->Failure().cause, install::FailureCause::HttpStatus);
  EXPECT_EQ(flow->Failure().httpStatus, 503);
  files.Set(INSTALLER_PATH, testing_support::TestResource::Body(installer));
  EXPECT_EQ(Install(*flow), install::WM_INSTALL_DONE);
  EXPECT_EQ(flow->Failure().cause, install::FailureCause::None);
}

// The offline way in: the installer lies beside Setup and the services are down. It
// is checked (MD5 and signature) and installed; the file server is never asked.
TEST_F(InstallScenario, InstallerBesideSetupIsInstalledWithoutADownload) {
  const std::string installer = BuildInstaller("product=Quillmarch Notes", Signer::Trusted);
  Serve(installer);
  files.Set(INSTALLER_PATH, testing_support::TestResource::Body("the file server must not be asked"));
  platform::OverrideEndpoint("update_service", "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  layout = std::make_unique<ArchiveLabelSource>(EmbeddedXml({{"Md5", installerMd5}}));
  const fs::path setupFolder = dir / "Downloads";
  fs::create_directories(setupFolder);
  std::ofstream(setupFolder / "QuillmarchNotes_setup.exe", std::ios::binary) << installer;
  platform::SetModulePathForTesting(setupFolder / "Setup");
  LogCapture log;
  // Every signature check has the digest of the one reading (none reads the file whole).
  std::atomic<int> checks{0}, withDigest{0};
  install::FlowHooks hooks;
  hooks.verifySignature = [&](const std::string& path, const platform::SignedContentDigest* digest) {
    ++checks;
    if (digest != nullptr) ++withDigest;
    return FuntionImpl::VerifyEmbeddedSignature(path, digest);
  };
  auto flow = MakeFlow(hooks);
  const unsigned end = Install(*flow);
  platform::SetModulePathForTesting({});
  EXPECT_EQ(end, install::WM_INSTALL_DONE);
  EXPECT_THAT(Without(FlowEvents(), "ga4|Other|SyncGetCbsTime"),
              ElementsAreArray(Join({Head("1"),
                                     {"error|Download|SliceDownloadStart",
                                      "error|Download|LocalInstallerUsed|file=QuillmarchNotes_setup.exe"},
                                     DOWNLOAD_END,
                                     VERIFY,
                                     INSTALL})));
  EXPECT_TRUE(log.Contains(" local installer used instead of a download: " +
                           (setupFolder / "QuillmarchNotes_setup.exe").string()));
  EXPECT_EQ(files.HeadCount(INSTALLER_PATH) + files.GetCount(INSTALLER_PATH), 0);
  EXPECT_TRUE(fs::exists(InstalledFile()));
  EXPECT_EQ(window.downloadReports.load(), 1);  // the whole file at once
  EXPECT_GE(checks.load(), 1);
  EXPECT_EQ(withDigest.load(), checks.load());
  EXPECT_FALSE(log.Contains(" signature digest computed again from the file"));
  // The user's copy stays where it was.
  EXPECT_EQ(ReadWholeFile(setupFolder / "QuillmarchNotes_setup.exe"), installer);
}

TEST_F(InstallScenario, TooLittleSpaceStopsBeforeThePipeline) {
  ServeRemote(Signer::Trusted, "product=Quillmarch Notes", {{"Filesize", "5000000"}});
  install::FlowHooks hooks;
  hooks.freeBytes = [](const std::string&) { return std::optional<uint64_t>(5000000); };  // equal: too small
  auto flow = MakeFlow(hooks);
  flow->AsyncGetCbsInfoThreadFunc();  // the remote configuration arrived before the click
  ASSERT_EQ(configure.getSource(), Remote);
  telemetry.Clear();
  EXPECT_EQ(flow->BeginInstallTask(), -1);
  EXPECT_THAT(FlowEvents(), ElementsAre("ga4|Other|FlowError|DL008", "ga4|Other|NoEnoughSpace|download_5000000"));
  EXPECT_THAT(window.PostedMessages(), ElementsAre(install::WM_NO_SPACE));
  EXPECT_EQ(flow->Failure().cause, install::FailureCause::NoSpace);
  EXPECT_EQ(flow->Failure().folder, window.GetInstallFolder());
  EXPECT_EQ(flow->Failure().neededBytes, 3 * 5000000);
  EXPECT_FALSE(flow->PipelineStarted());
  EXPECT_EQ(window.runningPages.load(), 0);
}

}  // namespace
}  // namespace install_test
