// The main window headless on the shipped skin, driven through a fake install flow.
#include <cstdio>
#include <functional>
#include <thread>

#include "Common/MessageBoxWnd.h"
#include "WindowFixture.h"
#include "config/Language.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/Host.h"
#include "ui/MessageLoop.h"
#include "ui/Progress.h"
#include "ui/TabLayout.h"

namespace window_test {
namespace {

using platform::Hive;
using platform::SettingsStore;

// A plain substring test: a short part also matches inside a longer one, as "0%" does in "100%".
// Callers add a neighbouring character where that would matter.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(WindowFixture, InitWindowPreparesTheSetupPage) {
  InstallUIMainWnd& w = Open();
  EXPECT_EQ("QM_UI_Frame_277", w.GetWindowClassName());
  // An empty class name falls back to the name without a number. This window is just constructed,
  // not created or shown, so it takes no part in the checks around it.
  EXPECT_EQ("QM_UI_Frame", InstallUIMainWnd("").GetWindowClassName());
  EXPECT_EQ(277, w.Config().downloaderId);
  EXPECT_EQ(3, w.Config().gifDuration);
  EXPECT_EQ(4, w.SlideCount());
  EXPECT_EQ(4u, w.SlideOptions().size());
  EXPECT_EQ(7000, w.SlideIntervalMs());
  EXPECT_EQ(17u, w.LaunchTimestamp().size());
  EXPECT_EQ(ui::Size(650, 360), w.ClientSize());
  EXPECT_EQ(0, MainPage());
  EXPECT_EQ(0, PageLayoutPage());
  EXPECT_FALSE(Control("text_fail_retry")->IsVisible());
  EXPECT_TRUE(Find<ui::CheckBox>("license_checkbox")->IsChecked());  // ChooseLicense is 1
  EXPECT_EQ((platform::ProgramFilesDir() / "Orvandeline").string(), Find<ui::Edit>("install_file_path_edit")->Text());
  EXPECT_EQ(0, w.LanguageIndex());
  EXPECT_EQ("Install", Control("install_btn")->Text());
  // The visible licence text is the content of the per-language control, here license_english. The
  // layout's fixed height goes with that text: 1540 here, 1265 for the Chinese licence in
  // LanguageChoiceAndLicence.
  EXPECT_EQ(Control("license_english")->Text(), Control("license_text")->Text());
  EXPECT_FALSE(Control("license_text")->Text().empty());
  EXPECT_EQ(1540, Control("license_text_layout")->FixedHeight());
  EXPECT_EQ(1, flow_->fetches);
  EXPECT_EQ("en", w.InterfaceLanguageCode());
  EXPECT_EQ("3.4.1", w.ProductVersion());

  // The start-up events are checked by position, so their order is part of the contract. Asserting
  // at least six lines first keeps the indexes 0 to 5 below in range, and later lines may follow
  // freely.
  const std::vector<std::string> lines = telemetry_.Ga4Lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ("CrashRate/Start/", lines[0]);
  // The system name, the word size and the screen size depend on the machine that runs the test,
  // so just the fixed parts of these lines are compared.
  EXPECT_TRUE(Contains(lines[1], "PC/SysOS/") && (Contains(lines[1], " 64bit") || Contains(lines[1], " 32bit")));
  EXPECT_EQ("PC/SysLanguage/English_United States", lines[2]);
  EXPECT_TRUE(Contains(lines[3], "PC/SysScreenResolution/"));
  EXPECT_EQ("Download/1.Launch/", lines[4]);
  EXPECT_TRUE(Contains(lines[5], "Other/ClickToShowTime/"));
  // This mark lives in the settings store and not in the window, so it outlasts the reset below
  // and the second window finds it.
  EXPECT_EQ("1", SettingsStore::ReadString(Hive::LocalMachine, "SOFTWARE\\Quillmarch\\Downloader2.5.0", "GA_PC"));

  // Not the first run any more: no machine events.
  telemetry_.Clear();
  // The recorder was emptied just before, so the loop below sees what comes after the first
  // window's start-up, without that window's own PC/ lines.
  window_.reset();
  Open();
  for (const std::string& line : telemetry_.Ga4Lines()) EXPECT_FALSE(Contains(line, "PC/")) << line;
}

// The licence gate of the install button: a "no" leaves the setup page as it was, and a "yes"
// ticks the box and carries on with the install in the same click.
TEST_F(WindowFixture, InstallClickWithoutTheLicenceAsksFirst) {
  Open();
  // The shipped configuration starts with the box ticked, so it has to be unticked here or the
  // question would not come.
  Find<ui::CheckBox>("license_checkbox")->SetCheck(false, false);
  answers_ = {2};
  ASSERT_TRUE(window_->ClickControl("install_btn"));
  Pump();
  // Kind 14 is the licence question. The list keeps growing through the test, which is why the
  // second click below expects two entries.
  EXPECT_EQ(std::vector<int>{14}, boxes_);
  EXPECT_EQ(0, flow_->begins);
  EXPECT_EQ(0, MainPage());
  EXPECT_FALSE(Find<ui::CheckBox>("license_checkbox")->IsChecked());
  // Reads the recorder anew on each call and joins every error event into category/action/label.
  auto errors = [&] {
    std::vector<std::string> v;
    for (const auto& e : telemetry_.Events())
      if (e.kind == "error") v.push_back(e.category + "/" + e.action + "/" + e.label);
    return v;
  };
  ASSERT_EQ(1u, errors().size());
  EXPECT_TRUE(Contains(errors()[0], "StartDownloader/PrivacyAgreementPopup"));
  // The language event belongs to an install that goes ahead; the refused click ends before it.
  EXPECT_FALSE(telemetry_.HasGa4("Other", "SetLanguage", "English"));

  answers_ = {1};
  ASSERT_TRUE(window_->ClickControl("install_btn"));
  Pump();
  EXPECT_EQ((std::vector<int>{14, 14}), boxes_);
  EXPECT_TRUE(Find<ui::CheckBox>("license_checkbox")->IsChecked());
  EXPECT_EQ(1, flow_->begins);
  EXPECT_EQ(1, MainPage());
  EXPECT_TRUE(telemetry_.HasGa4("Other", "SetLanguage", "English"));
  // The folder was left at its default, so no SetPath is sent. The next test changes the folder
  // and expects the event.
  EXPECT_FALSE(telemetry_.HasGa4("Other", "SetPath", ""));
  // Adds 1 for each line that contains the prefix, counted over both clicks, since the recorder is
  // not cleared between them. The two lines are all that the refused and the accepted click send
  // together.
  int startTime = 0;
  for (const std::string& l : telemetry_.Ga4Lines()) startTime += Contains(l, "Download/StartTime");
  EXPECT_EQ(2, startTime);
}

TEST_F(WindowFixture, StartTimeEventsOncePerProcessAndSetPathForAnotherFolder) {
  Open();
  window_->SetInstallFolder("/srv/apps");
  window_->ClickControl("install_btn");
  Pump();
  EXPECT_TRUE(telemetry_.HasGa4("Other", "SetPath", ""));
  // A second window of the same process: the install click sends no start time again.
  window_.reset();
  telemetry_.Clear();
  // The process flags are deliberately not reset between the two windows, unlike in the table
  // tests below. That is what makes this window the second one of the same process.
  Open();
  window_->ClickControl("install_btn");
  Pump();
  for (const std::string& l : telemetry_.Ga4Lines()) EXPECT_FALSE(Contains(l, "StartTime")) << l;
  // The per-click event still arrives, which proves that the click was reported and that the loop
  // above did not pass on an empty recorder.
  EXPECT_TRUE(telemetry_.HasGa4("Download", "2.DownStart", ""));
}

// One row per message: what the window shows afterwards.
struct MessageCase {
  unsigned message;
  // For WM_DOWNLOAD_FAILED this is the download result, which chooses the box and whether the
  // request counter goes up.
  uintptr_t wParam;
  std::vector<int> boxes;
  // 2 where the window returns to the install button (WM_NO_SPACE) and 1 in the other rows.
  // ClosingAsksWhileTheInstallIsUnfinished shows that after WM_INSTALL_DONE, a row with 1, closing
  // asks nothing.
  int closeKind;
  // 0 in every row: whatever the outcome, the window leaves the running page, which is main page
  // 1.
  int mainPage;
  bool failureView;
  TaskbarState taskbar;
  int counterBumps;
  // Whether "8.DownFail" is sent. It belongs to failed downloads, so the rows for a timeout, a
  // failed installer or a failed verification expect none.
  bool downFailEvent;
};

TEST_F(WindowFixture, PipelineMessagesAsTheTableSays) {
  using namespace install;
  const TaskbarState ERR = TaskbarState::ERROR, NORMAL = TaskbarState::NORMAL, OFF = TaskbarState::NO_PROGRESS;
  // Results may share a box and still differ: 10 and 11 both show box 10, but only 11 raises the
  // request counter, and 13 and 14 both show box 8. WM_INSTALL_FAILED shows the failure view
  // without any box.
  const MessageCase cases[] = {
      {WM_DOWNLOAD_FAILED, 9, {9}, 1, 0, true, ERR, 0, true},
      {WM_DOWNLOAD_FAILED, 10, {10}, 1, 0, true, ERR, 0, true},
      {WM_DOWNLOAD_FAILED, 11, {10}, 1, 0, true, ERR, 1, true},
      {WM_DOWNLOAD_FAILED, 13, {8}, 1, 0, true, ERR, 0, true},
      {WM_DOWNLOAD_FAILED, 14, {8}, 1, 0, true, ERR, 0, true},
      {WM_INSTALL_TIMEOUT, 0, {6}, 1, 0, true, ERR, 0, false},
      {WM_INSTALL_FAILED, 1, {}, 1, 0, true, ERR, 0, false},
      {WM_VERIFY_FAILED, 0, {7}, 1, 0, true, ERR, 0, false},
      {WM_NO_SPACE, 0, {11}, 2, 0, false, ERR, 0, false},
      {WM_INSTALL_DONE, 0, {}, 1, 0, false, OFF, 0, false},
      {WM_DOWNLOAD_DONE, 0, {}, 1, 0, false, NORMAL, 0, false},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.message) + "/" + std::to_string(c.wParam));
    Open();
    // The box list belongs to the fixture and outlives the window, so the boxes of the row before
    // must go before this row's are compared.
    boxes_.clear();
    telemetry_.Clear();
    window_->ClickControl("install_btn");
    Pump();
    // The messages are meant for a run under way. If the click had not reached the running page,
    // the checks below would tell nothing about leaving it.
    ASSERT_EQ(1, MainPage());
    window_->SetInstallProgress(30);
    // Posting just queues the message; the window handles it in the Pump that follows, together
    // with the box that it may show.
    window_->PostPipelineMessage(c.message, c.wParam);
    Pump();
    EXPECT_EQ(c.boxes, boxes_);
    EXPECT_EQ(c.closeKind, window_->CloseKind());
    EXPECT_EQ(c.mainPage, MainPage());
    EXPECT_EQ(c.failureView, FailureViewShown());
    EXPECT_EQ(c.taskbar, taskbar_->State());
    EXPECT_EQ(c.counterBumps, flow_->counterBumps);
    // The label is "First" because this flow has not been retried.
    // RetryAfterAFailureThenRetryAgain gets "Retry" for the second failure.
    EXPECT_EQ(c.downFailEvent, telemetry_.HasGa4("Download", "8.DownFail", "First"));
    EXPECT_TRUE(Control("closebtn")->IsEnabled());
    if (c.failureView) EXPECT_EQ("Try again", Control("start_app")->Text());
    if (c.message == WM_INSTALL_DONE) {
      EXPECT_TRUE(Control("start_app")->IsVisible());
      EXPECT_FALSE(Control("text_startshortcut")->IsVisible());
      // The finished view is page 1 of the page layout inside main page 0, while the no-space row
      // goes back to page 0, the setup page.
      EXPECT_EQ(1, PageLayoutPage());
    }
    if (c.message == WM_NO_SPACE) EXPECT_EQ(0, PageLayoutPage());
    if (c.message == WM_DOWNLOAD_DONE) EXPECT_EQ(100, window_->InstallProgress());
    window_.reset();
    // These flags are static and survive the window, so each row clears them to start like a new
    // process.
    InstallUIMainWnd::ResetProcessFlagsForTesting();
  }
}

// The failure view says why, when the flow knows: a detail line in the window's
// language under the same title and buttons, and the failure event with the cause.
// An unknown cause leaves the view as it always was.
TEST_F(WindowFixture, FailureViewSaysWhyTheRunFailed) {
  using install::FailureCause;
  struct Case {
    install::FailureDetail detail;
    unsigned message;
    uintptr_t wParam;
    std::string text;  // "" for none
    std::string value;
  };
  const Case cases[] = {
      {{FailureCause::WebPage},
       install::WM_DOWNLOAD_FAILED,
       18,
       "The network returned a web page instead of the installer. Sign in to the network, or check the proxy.",
       "web_page"},
      {{FailureCause::HttpStatus, 404},
       install::WM_DOWNLOAD_FAILED,
       6,
       "The download server answered with an error (HTTP 404). Please try again later.",
       "http_status_404"},
      {{FailureCause::NoNetwork},
       install::WM_DOWNLOAD_FAILED,
       9,
       "No network connection. Check that this computer is connected to the internet.",
       "no_network"},
      {{FailureCause::ProxyUnreachable},
       install::WM_DOWNLOAD_FAILED,
       6,
       "The proxy server could not be reached. Check the proxy settings.",
       "proxy_unreachable"},
      {{FailureCause::ProxyLoginRefused},
       install::WM_DOWNLOAD_FAILED,
       6,
       "The proxy server refused the login. Check the user name and password.",
       "proxy_login_refused"},
      {{FailureCause::SignatureInvalid},
       install::WM_VERIFY_FAILED,
       0,
       "The installer's signature is not valid, so it was not run.",
       "signature_invalid"},
      {{FailureCause::DamagedDownload},
       install::WM_VERIFY_FAILED,
       0,
       "The download was damaged on the way; check the network or the proxy.",
       "damaged_download"},
      // The disk filled during the download: the view names the folder and the need.
      {install::FailureDetail::NoSpaceIn("/home/user/.cache/Setup/temp/Notes", 3 * 1024 * 1024), install::WM_NO_SPACE,
       install::NO_SPACE_DURING_DOWNLOAD,
       "There is not enough disk space in /home/user/.cache/Setup/temp/Notes: 3.00 MB is needed.", "no_space"},
      {{FailureCause::None}, install::WM_DOWNLOAD_FAILED, 14, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Open();
    telemetry_.Clear();
    flow_->failure = c.detail;
    window_->ClickControl("install_btn");
    Pump();
    boxes_.clear();
    window_->PostPipelineMessage(c.message, c.wParam);
    Pump();
    ASSERT_TRUE(FailureViewShown());
    EXPECT_EQ(c.text, Control("text_fail_detail")->Text());
    // The box before the view says the same cause (a server that answered is no lost
    // connection); without a cause it is the message's own box.
    EXPECT_EQ(std::vector<int>{c.text.empty() ? 8 : MSG_FAILURE_CAUSE}, boxes_);
    EXPECT_EQ(language::GetLanguageText("install_page", "text_fail_retry", 0), Control("text_fail_retry")->Text());
    EXPECT_EQ("Try again", Control("start_app")->Text());
    std::vector<std::string> details;
    for (const auto& e : telemetry_.Events())
      if (e.action == "FailureDetail") details.push_back(e.category + "|" + e.extra.at("cause"));
    EXPECT_EQ(c.value.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Download|" + c.value}, details);
    // The retry's running page forgets the reason of the failure before.
    flow_->failure = {};
    window_->ClickControl("start_app");
    Pump();
    EXPECT_EQ("", Control("text_fail_detail")->Text());
    window_.reset();
    InstallUIMainWnd::ResetProcessFlagsForTesting();
  }
}

TEST_F(WindowFixture, FailureDetailFollowsTheLanguageAndTellsAFullDisk) {
  Open();
  window_->ClickControl("install_setting");
  Pump();
  ASSERT_TRUE(window_->ChooseComboItem("language_combox", 4));  // German
  Pump();
  flow_->failure = {install::FailureCause::HttpStatus, 503};
  window_->ClickControl("install_btn");
  Pump();
  window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 6);
  Pump();
  EXPECT_EQ("Der Downloadserver hat mit einem Fehler geantwortet (HTTP 503). Bitte versuchen Sie es später erneut.",
            Control("text_fail_detail")->Text());
  // Too little room before the install goes back to the install button and its folder
  // box; the box names the folder and what it needs; the event still tells why.
  telemetry_.Clear();
  boxes_.clear();
  flow_->failure = install::FailureDetail::NoSpaceIn("/data/Quillmarch Notes", 5 * 1024 * 1024);
  window_->PostPipelineMessage(install::WM_NO_SPACE, 0);
  Pump();
  EXPECT_EQ(std::vector<int>{MSG_FAILURE_CAUSE}, boxes_);
  EXPECT_EQ(0, PageLayoutPage());
  EXPECT_EQ("Nicht genug Speicherplatz in /data/Quillmarch Notes: 5,00 MB werden benötigt.",
            Control("text_fail_detail")->Text());
  std::vector<std::string> details;
  for (const auto& e : telemetry_.Events())
    if (e.action == "FailureDetail") details.push_back(e.extra.at("cause"));
  EXPECT_EQ(std::vector<std::string>{"no_space"}, details);
}

// Follows a run from the start timer to the installer: each stage moves the bar to a fixed point,
// 85 and then 90, and swaps the timer that drives it.
TEST_F(WindowFixture, VerificationAndInstallerMessagesMoveTheBarAndTimers) {
  Open();
  window_->ClickControl("install_btn");
  Pump();
  auto& loop = ui::MessageLoop::Instance();
  // Armed by the fake flow's BeginInstallTask and not by the window itself.
  EXPECT_TRUE(loop.HasTimer(window_->Id(), install::TIMER_STARTPROGRESS_ID));
  window_->PostPipelineMessage(install::WM_VERIFY_START, 0);
  Pump();
  EXPECT_EQ(85, window_->InstallProgress());
  EXPECT_TRUE(loop.HasTimer(window_->Id(), install::TIMER_VERIFYPROGRESS_ID));
  // Long enough for the verification timer to fire at least once. The window hands the tick on to
  // the flow, which records the id.
  Advance(2000);
  EXPECT_NE(flow_->timers.end(),
            std::find(flow_->timers.begin(), flow_->timers.end(), install::TIMER_VERIFYPROGRESS_ID));
  window_->PostPipelineMessage(install::WM_INSTALLER_STARTED, 0);
  Pump();
  EXPECT_EQ(90, window_->InstallProgress());
  // The verification timer must be gone once the installer runs, or two timers would go on side by
  // side.
  EXPECT_FALSE(loop.HasTimer(window_->Id(), install::TIMER_VERIFYPROGRESS_ID));
  EXPECT_TRUE(loop.HasTimer(window_->Id(), install::TIMER_INSTALLPROGRESS_ID));
  EXPECT_EQ(90, taskbar_->Percent());
  window_->PostPipelineMessage(install::WM_DELETE_DOWNLOAD, 0);
  Pump();
  EXPECT_EQ(1, flow_->deletes);
  EXPECT_EQ(0, window_->HandlePipelineMessage(2953, 0, 0));
}

TEST_F(WindowFixture, ProgressNeverGoesBackAndFollowsTheDownload) {
  testing_support::LogCapture log;
  Open();
  window_->ClickControl("install_btn");
  Pump();
  // The brace that ends the markup before the number makes the match exact: "10%" contains "0%"
  // but not "}0%".
  EXPECT_TRUE(Contains(Control("install_label")->Text(), "}0%"));
  window_->SetInstallProgress(43);
  EXPECT_EQ(43, window_->InstallProgress());
  EXPECT_TRUE(Contains(Control("install_label")->Text(), "}43%"));
  // 40 of the download after 43: nothing changes.
  std::thread([&] { window_->OnDownloadProgress(40, 85); }).join();
  Pump();
  // The download fills the first 85 points of the bar: 40 of 85 bytes gives 40 * 85 / 85 = 40.
  // That is below the 43 already shown, so the bar stays.
  EXPECT_EQ(43, window_->InstallProgress());
  // From the flow's thread: computed there, applied here.
  std::thread([&] { window_->OnDownloadProgress(999, 1000); }).join();
  // join() has ended the reporting thread, yet the bar has not moved: the new value waits in the
  // message loop until the Pump below, so that the controls are changed on the window's own
  // thread.
  EXPECT_EQ(43, window_->InstallProgress());
  Pump();
  // 999 * 85 / 1000 is 84.915 and the fraction is cut off, which gives 84. The bar reaches 85 with
  // the last byte, as the next report shows.
  EXPECT_EQ(84, window_->InstallProgress());
  EXPECT_EQ(84, Find<ui::Progress>("install_progress")->Value());
  EXPECT_EQ(84, taskbar_->Percent());
  EXPECT_EQ(TaskbarState::NORMAL, taskbar_->State());
  window_->OnDownloadProgress(1000, 1000);
  Pump();
  EXPECT_EQ(85, window_->InstallProgress());
  // PackageSize once per process, from the first report's total.
  int packageSize = 0;
  for (const std::string& l : telemetry_.Ga4Lines()) packageSize += Contains(l, "Other/PackageSize/");
  EXPECT_EQ(1, packageSize);
  // The total of the first report, 85 bytes, is kept although later reports gave 1000. In
  // megabytes with two decimals it is 0.00, which is the label of the event below.
  EXPECT_EQ(85u, window_->StoredDownloadTotal());
  EXPECT_TRUE(telemetry_.HasGa4("Other", "PackageSize", "0.00MB"));
  // A total of 0 or negative progress changes nothing.
  window_->OnDownloadProgress(10, 0);
  window_->OnDownloadProgress(-5, 100);
  Pump();
  EXPECT_EQ(85, window_->InstallProgress());
}

// Two failures in a row. The labels tell the runs apart: "First" until the user has retried,
// "Retry" from then on.
TEST_F(WindowFixture, RetryAfterAFailureThenRetryAgain) {
  testing_support::LogCapture log;
  Open();
  window_->ClickControl("install_btn");
  Pump();
  // Moves the bar away from 0, so that the 0 expected after the retry shows a real reset. Within
  // one run the bar would not go back.
  window_->SetInstallProgress(50);
  window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 14);
  Pump();
  ASSERT_TRUE(FailureViewShown());
  ASSERT_TRUE(window_->ClickControl("start_app"));
  Pump();
  EXPECT_TRUE(log.Contains(" User click try again button to retry"));
  // The click is reported for the run that failed, so its label is still "First" although the flow
  // is marked as retried once the click has been handled.
  EXPECT_TRUE(telemetry_.HasGa4("Download", "8-1.ClickTryAgain", "First"));
  EXPECT_TRUE(flow_->retried);
  EXPECT_EQ(2, flow_->begins);
  EXPECT_EQ(1, MainPage());
  EXPECT_EQ(0, Find<ui::Progress>("install_progress")->Value());
  EXPECT_FALSE(FailureViewShown());
  window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 10);
  Pump();
  EXPECT_TRUE(telemetry_.HasGa4("Download", "8.DownFail", "Retry"));
  window_->ClickControl("start_app");
  Pump();
  EXPECT_TRUE(telemetry_.HasGa4("Download", "8-1.ClickTryAgain", "Retry"));
  EXPECT_EQ(3, flow_->begins);
  // start_app has the same name on the failure and the finished view. After a failure it has to
  // begin a run and leave the product alone.
  EXPECT_EQ(0, launches_);
}

// After WM_INSTALL_DONE the start_app control launches the product: the launch count rises while
// the flow's begin count stays at 1.
TEST_F(WindowFixture, FinishedViewStartClickLaunchesTheProduct) {
  Open();
  window_->ClickControl("install_btn");
  Pump();
  window_->PostPipelineMessage(install::WM_INSTALL_DONE, 0);
  Pump();
  ASSERT_TRUE(window_->ClickControl("start_app"));
  Pump();
  EXPECT_EQ(1, launches_);
  EXPECT_EQ(1, flow_->begins);
  // The flow may ask for the same click from its thread.
  std::thread([&] { window_->RequestStartClick(); }).join();
  Pump();
  // The request made on the other thread takes effect in the Pump on this one, like a second click
  // of the button.
  EXPECT_EQ(2, launches_);
}

TEST_F(WindowFixture, AdviceLinkAddress) {
  const std::filesystem::path module = settings_.path() / "QuillmarchNotes_k9x2.exe";
  platform::SetModulePathForTesting(module);
  Open();
  window_->ClickControl("install_btn");
  flow_->usedUrl = "http://127.0.0.1:1/f/setup.exe";
  window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 14);
  Pump();
  ASSERT_TRUE(window_->ClickLink("text_fail_advice"));
  Pump();
  ASSERT_EQ(1u, openedUrls_.size());
  EXPECT_EQ("http://127.0.0.1:1/f/setup.exe?rnclid=k9x2&package=QuillmarchNotes_k9x2.exe", openedUrls_[0]);
  EXPECT_TRUE(telemetry_.HasGa4("Download", "8-2.ClickInstallLink", "First"));

  // No used URL: the first candidate that fits the downloader type (3: not a CDN).
  // An address with a query keeps it; a name without "_" adds nothing.
  flow_->usedUrl = "http://127.0.0.1:1/get?id=7";
  platform::SetModulePathForTesting(settings_.path() / "Setup");
  window_->ClickLink("text_fail_advice");
  flow_->usedUrl = "";
  window_->ClickLink("text_fail_advice");  // the configuration has no candidates yet
  EXPECT_EQ(2u, openedUrls_.size());
  window_->Configure()->loadFromLayout(ArchiveLabelSource(skin_->Original("configure/configure.xml")), true);
  window_->ClickLink("text_fail_advice");
  Pump();
  ASSERT_EQ(3u, openedUrls_.size());
  EXPECT_EQ("http://127.0.0.1:1/get?id=7", openedUrls_[1]);
  EXPECT_EQ("http://127.0.0.1:8766/files/download/QuillmarchNotes_setup.exe", openedUrls_[2]);
  platform::SetModulePathForTesting({});
}

// A refused signature: the failure view's link never offers the refused file again. It
// opens the product's page, and shows only when the configuration has one.
TEST_F(WindowFixture, RefusedSignatureLinksToTheProductPageOnly) {
  for (bool withPage : {true, false}) {
    SCOPED_TRACE(withPage);
    if (!withPage) {
      std::string configure = skin_->Original("configure/configure.xml");
      const size_t at = configure.find("<Label name=\"product_url_english\"");
      ASSERT_NE(std::string::npos, at);
      configure.erase(at, configure.find('\n', at) - at);
      skin_->Set("configure/configure.xml", configure);
    }
    Open();
    openedUrls_.clear();
    flow_->usedUrl = "http://127.0.0.1:1/f/setup.exe";
    flow_->failure = {install::FailureCause::SignatureInvalid};
    window_->ClickControl("install_btn");
    Pump();
    window_->PostPipelineMessage(install::WM_VERIFY_FAILED, 0);
    Pump();
    ASSERT_TRUE(FailureViewShown() || !withPage);
    EXPECT_EQ(withPage, Control("text_fail_advice")->IsVisible());
    window_->ClickLink("text_fail_advice");
    Pump();
    EXPECT_EQ(withPage ? std::vector<std::string>{"http://127.0.0.1:8765/notes/welcome?lang=english"}
                       : std::vector<std::string>{},
              openedUrls_);
    window_.reset();
    InstallUIMainWnd::ResetProcessFlagsForTesting();
  }
}

// While the installer runs, a close cannot stop it: the question says the installation
// will complete; before, it is the cancel question.
TEST_F(WindowFixture, CloseQuestionWhileInstallingSaysItWillComplete) {
  Open();
  window_->ClickControl("install_btn");
  Pump();
  answers_ = {2, 2, 2};
  window_->RequestClose();
  Pump();
  window_->PostPipelineMessage(install::WM_INSTALLER_STARTED, 0);
  Pump();
  window_->RequestClose();
  Pump();
  window_->OnInstallerEnded();
  Pump();
  window_->RequestClose();
  Pump();
  EXPECT_EQ((std::vector<int>{MSG_KIND_CANCEL, MSG_CLOSE_WHILE_INSTALLING, MSG_CLOSE_WHILE_INSTALLING}), boxes_);
  EXPECT_FALSE(window_->IsClosed());
}

// The settings button and the licence link share one panel. The client height tells whether it is
// open, 560 against 360, and the set layout page tells what it shows: 1 for the settings, 0 for
// the licence.
TEST_F(WindowFixture, PanelTogglesKeepTheirOwnFlags) {
  Open();
  // Settings button: open on page 1, close again.
  window_->ClickControl("install_setting");
  Pump();
  EXPECT_EQ(560, window_->ClientSize().cy);
  EXPECT_EQ(1, SetLayoutPage());
  window_->ClickControl("install_setting");
  Pump();
  EXPECT_EQ(360, window_->ClientSize().cy);
  // Licence link, then the settings button: both flags set.
  ASSERT_TRUE(window_->ClickLink("license_link"));
  Pump();
  EXPECT_EQ(560, window_->ClientSize().cy);
  EXPECT_EQ(0, SetLayoutPage());
  window_->ClickControl("install_setting");
  Pump();
  // The settings button turns the open panel to its own page and does not close it, because the
  // licence was showing.
  EXPECT_EQ(1, SetLayoutPage());
  EXPECT_EQ(560, window_->ClientSize().cy);
  // The next link click selects the licence and keeps the panel open.
  window_->ClickLink("license_link");
  Pump();
  EXPECT_EQ(0, SetLayoutPage());
  EXPECT_EQ(560, window_->ClientSize().cy);
  // Closing takes a second click on the link: the one before only went from the settings back to
  // the licence.
  window_->ClickLink("license_link");
  Pump();
  EXPECT_EQ(360, window_->ClientSize().cy);
}

// The desktop asks for scale 2; the window is drawn at the largest step the work area
// holds (panel open) and lies inside the work area, panel open or not, boxes included.
TEST_F(WindowFixture, WindowStaysInsideTheWorkAreaAtAScaleThatFits) {
  struct Case {
    ui::Size screen;
    ui::Rect work;  // a panel at the top, or at the bottom
    double scale;
  };
  const Case cases[] = {
      {{1600, 1000}, {0, 40, 1600, 1000}, 1.5}, {{1600, 1000}, {0, 0, 1600, 960}, 1.5},
      {{1280, 800}, {0, 0, 1280, 770}, 1.25},   {{2560, 1440}, {0, 32, 2560, 1440}, 2},
      {{640, 480}, {0, 0, 640, 480}, 1},  // too small even at 1: the caption stays inside
  };
  auto inside = [](const ui::Window& w, const ui::Rect& work) {
    const ui::Point at = w.Position();
    const ui::Size size = w.DeviceSize();
    const bool fits = size.cx <= work.Width() && size.cy <= work.Height();
    return at.x >= work.left && at.y >= work.top &&
           (!fits || (at.x + size.cx <= work.right && at.y + size.cy <= work.bottom));
  };
  ui::MessageLoop& loop = ui::MessageLoop::Instance();
  for (const Case& c : cases) {
    {
      const testing_support::ScopedEnv scale("SETUP_SCALE", "2");
      loop.SetHost(ui::CreateHeadlessHost());
    }
    ASSERT_TRUE(ui::SetHeadlessScreen(loop.Host(), c.screen, c.work));
    Open();
    const std::string where = std::to_string(c.screen.cy) + " high, work from " + std::to_string(c.work.top);
    EXPECT_EQ(c.scale, window_->Scale()) << where;
    EXPECT_TRUE(inside(*window_, c.work)) << where;
    window_->ClickControl("install_setting");  // the panel opens downwards
    Pump();
    EXPECT_EQ(560, window_->ClientSize().cy);
    EXPECT_TRUE(inside(*window_, c.work)) << where << ", panel open";
    window_->ClickControl("install_setting");
    Pump();
    EXPECT_TRUE(inside(*window_, c.work)) << where << ", panel closed";
    window_->Close();
    Pump();
    window_.reset();
    loop.RunUntilIdle();
  }
  loop.SetHost(ui::CreateHeadlessHost());
}

TEST_F(WindowFixture, InstallFolderRules) {
  Open();
  auto* edit = Find<ui::Edit>("install_file_path_edit");
  window_->SetInstallFolder("C:\\Apps\\Notes");
  EXPECT_EQ("C:/Apps/Notes/Quillmarch Notes", window_->GetInstallFolder());
  window_->SetInstallFolder("/opt/Quillmarch Notes/x");
  EXPECT_EQ("/opt/Quillmarch Notes/x", window_->GetInstallFolder());
  window_->SetInstallFolder("/opt/");
  EXPECT_EQ("/opt/Quillmarch Notes", window_->GetInstallFolder());
  {
    // A product name from the update service adds exactly one folder.
    CConfigure& configure = *window_->Configure();
    configure.setDownloadInfo("", "<Downloader><Software_name>../../../../tmp/x</Software_name></Downloader>");
    ASSERT_EQ(configure.parseDownloadInfo(), 1);
    EXPECT_EQ("/opt/.._.._.._.._tmp_x", window_->GetInstallFolder());
    configure.setDownloadInfo("", "<Downloader><Software_name>..</Software_name></Downloader>");
    ASSERT_EQ(configure.parseDownloadInfo(), 1);
    EXPECT_EQ("/opt/_", window_->GetInstallFolder());
    configure.setDownloadInfo("", "<Downloader><Software_name>Quillmarch Notes</Software_name></Downloader>");
    ASSERT_EQ(configure.parseDownloadInfo(), 1);
  }
  // Typed by the user: the flow's thread sees the text.
  window_->SetInstallFolder("");
  window_->SetFocus(edit);
  window_->TypeText("/data");
  Pump();
  std::string seen;
  std::thread([&] { seen = window_->GetInstallFolder(); }).join();
  EXPECT_EQ("/data/Quillmarch Notes", seen);
  {
    // A path past the old 260 characters arrives whole: never cut into a folder the user
    // did not type (the checks say so at the system's own limits).
    const std::string typed = "/data/" + std::string(150, 'a') + "/" + std::string(150, 'b');
    window_->SetInstallFolder("");
    window_->SetFocus(edit);
    window_->TypeText(typed);
    Pump();
    EXPECT_EQ(typed + "/Quillmarch Notes", window_->GetInstallFolder());
    window_->SetInstallFolder("");
    window_->SetFocus(edit);
    window_->TypeText("/data");
    Pump();
  }

  freeBytes_ = 5ull << 30;
  chosenFolder_ = "/data/apps";
  window_->ClickControl("install_setting");
  Pump();
  ASSERT_TRUE(window_->ClickControl("browser_btn"));
  Pump();
  EXPECT_EQ("/data/apps/Orvandeline", edit->Text());
  EXPECT_EQ("Space available : 5.0GB", Control("space_free")->Text());
  EXPECT_EQ("Space required : 2.3M", Control("space_need")->Text());
  chosenFolder_ = "/data/Orvandeline/apps/";
  window_->ClickControl("browser_btn");
  EXPECT_EQ("/data/Orvandeline/apps/", edit->Text());
  // Cancelled, or free space unknown: nothing changes.
  chosenFolder_.reset();
  window_->ClickControl("browser_btn");
  EXPECT_EQ("/data/Orvandeline/apps/", edit->Text());
  freeBytes_.reset();
  EXPECT_FALSE(window_->UpdateSpaceLabels("/nowhere"));
  EXPECT_EQ("Space available : 5.0GB", Control("space_free")->Text());
}

// A language picked from the list changes the control texts, the licence with its height and the
// interface language code together.
TEST_F(WindowFixture, LanguageChoiceAndLicence) {
  Open();
  window_->ClickControl("install_setting");
  Pump();
  // Chinese (simplified) from the list: texts, licence and its height (site 1).
  ASSERT_TRUE(window_->ChooseComboItem("language_combox", 2));
  Pump();
  EXPECT_EQ(2, window_->LanguageIndex());
  EXPECT_EQ(language::GetLanguageText("install_page", "install_btn", 2), Control("install_btn")->Text());
  EXPECT_EQ(Control("license_chinese")->Text(), Control("license_text")->Text());
  EXPECT_EQ(1265, Control("license_text_layout")->FixedHeight());
  EXPECT_EQ("zh-cn", window_->InterfaceLanguageCode());
  // German has no licence of its own: the Chinese one and its height stay.
  window_->ChooseComboItem("language_combox", 4);
  Pump();
  EXPECT_EQ(4, window_->LanguageIndex());
  EXPECT_EQ(Control("license_chinese")->Text(), Control("license_text")->Text());
  EXPECT_EQ(1265, Control("license_text_layout")->FixedHeight());
  EXPECT_EQ(language::GetLanguageText("install_page", "install_btn", 4), Control("install_btn")->Text());
  // The progress template of the language (decimal comma where it writes one).
  window_->ClickControl("install_btn");
  Pump();
  // Just the digit is looked for, because the text around it comes from the language's own
  // template.
  EXPECT_TRUE(Contains(Control("install_label")->Text(), "0")) << Control("install_label")->Text();
}

// The first column of a row of the frame with text in it (a pixel far from the row's
// background, read at its right end), or -1.
int FirstInkColumn(ui::Window& w, const ui::Rect& row) {
  cairo_surface_t* frame = w.Render();
  // Pixels are read straight from the cairo image: 4 bytes each, with rows stride bytes apart. The
  // surface is used as Render returns it and is not destroyed here.
  const unsigned char* data = cairo_image_surface_get_data(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  auto at = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4); };
  // The sample is taken 2 pixels in from the right and the top edge. It works as long as the row's
  // text does not reach its right end.
  const uint32_t background = at(row.right - 2, row.top + 2);
  // The columns are the outer loop, so the first hit is the leftmost one whatever its height in
  // the row.
  for (int x = row.left; x < row.right; ++x)
    for (int y = row.top; y < row.bottom; ++y) {
      const uint32_t p = at(x, y);
      int distance = 0;
      // Sums the differences of the three low bytes and ignores the top one, so the distance runs
      // from 0 to 765. The limit of 150 skips faint edges: 50 per channel does not count, 51 per
      // channel gives 153 and does.
      for (int shift : {0, 8, 16}) distance += std::abs(int((p >> shift) & 0xff) - int((background >> shift) & 0xff));
      if (distance > 150) return x;
    }
  return -1;
}

// All twenty languages can be reached in the list: it has a scroll bar whose thumb
// drags to the end, and every entry, Arabic's too, starts at the same edge.
TEST_F(WindowFixture, LanguageListScrollsAndAlignsEveryEntry) {
  Open();
  window_->ClickControl("install_setting");
  Pump();
  auto* combo = Find<ui::Combo>("language_combox");
  ASSERT_EQ(20u, combo->ItemCount());
  ASSERT_TRUE(window_->ClickControl("language_combox"));
  ASSERT_TRUE(combo->IsDropped());
  // ItemBox gives no box for an entry that is scrolled out of view. This has to hold before the
  // drag, or the drag would prove nothing.
  EXPECT_FALSE(combo->ItemBox(19)) << "the last entry shows without scrolling";
  std::map<size_t, int> starts;  // entry, first column of its text
  auto collectStarts = [&] {
    // Rows cut off at the edge of the list are passed over by asking for the full height of 28.
    // Entries seen in both passes simply overwrite their value.
    for (size_t i = 0; i < combo->ItemCount(); ++i)
      if (auto box = combo->ItemBox(i); box && box->Height() == 28) {
        const int x = FirstInkColumn(*window_, *box);
        if (x >= 0) starts[i] = x;
      }
  };
  collectStarts();
  // The thumb at the right edge of the list, dragged to the bottom.
  const ui::Rect list = combo->PopupBox();
  int thumbY = -1;
  // Walks down a column 5 pixels in from the right edge and stops at the first dark pixel, which
  // is the top of the thumb.
  for (int y = list.top + 1; y < list.bottom && thumbY < 0; ++y) {
    cairo_surface_t* frame = window_->Render();
    const uint32_t p = *reinterpret_cast<const uint32_t*>(
        cairo_image_surface_get_data(frame) + y * cairo_image_surface_get_stride(frame) + (list.right - 5) * 4);
    if ((p & 0xff) < 0xd0) thumbY = y;  // darker than the track
  }
  ASSERT_GE(thumbY, 0) << "no scroll bar thumb";
  window_->MouseButton({list.right - 5, thumbY + 2}, true);
  // Pulls far past the end of the list, so the thumb must stop at its limit. The release happens
  // outside the list too and must not close it.
  window_->MoveMouse({list.right - 5, list.bottom + 200});
  window_->MouseButton({list.right - 5, list.bottom + 200}, false);
  ASSERT_TRUE(combo->IsDropped()) << "dragging the thumb closed the list";
  ASSERT_TRUE(combo->ItemBox(19)) << "the thumb did not reach the end";
  collectStarts();
  // The pass before the drag saw the top of the list and this one the bottom; together they have
  // to cover all 20 entries.
  EXPECT_EQ(20u, starts.size());
  ASSERT_TRUE(starts.count(language::ARABIC));
  // Every start is compared with that of the lowest entry. The 3 pixels of slack allow for letters
  // that begin at slightly different distances from the edge.
  for (auto [entry, x] : starts) EXPECT_NEAR(starts.begin()->second, x, 3) << "entry " << entry << " starts elsewhere";
  // A click on an entry still chooses it.
  ASSERT_TRUE(window_->ClickAt(combo->ItemBox(18)->Center()));
  Pump();
  EXPECT_EQ(18, window_->LanguageIndex());
}

// A wanted language that is not listed gives way to the first visible entry: with 2 alone that is
// 2, and once 0 is shown as well it is 0. With nothing visible the current language stays.
TEST_F(WindowFixture, OnlyVisibleLanguagesAreChosen) {
  Open();
  auto* combo = Find<ui::Combo>("language_combox");
  for (size_t i = 0; i < combo->ItemCount(); ++i) combo->SetItemVisible(i, i == 2);
  window_->SelectVisibleLanguage(10);  // Hong Kong's index, not listed
  EXPECT_EQ(2, window_->LanguageIndex());
  EXPECT_EQ(2, combo->CurSel());
  combo->SetItemVisible(0, true);
  window_->SelectVisibleLanguage(10);
  EXPECT_EQ(0, window_->LanguageIndex());
  for (size_t i = 0; i < combo->ItemCount(); ++i) combo->SetItemVisible(i, false);
  window_->SelectVisibleLanguage(5);
  EXPECT_EQ(0, window_->LanguageIndex());
}

TEST_F(WindowFixture, SystemLanguageWithOnlyChineseListed) {
  // The shipped archive shows only Chinese (simplified); Hong Kong's language falls to it.
  std::string setting = skin_->Original("InstallSetting.xml");
  size_t pos = 0;
  // Hides every entry first. The text searched for is 13 characters long and its replacement 29,
  // so stepping on by 20 stays inside the new text, where the search cannot match again.
  while ((pos = setting.find("height=\"28\"/>", pos)) != std::string::npos) {
    setting.replace(pos, 13, "height=\"28\" visible=\"false\"/>");
    pos += 20;
  }
  // Exactly as the loop above left this entry. Taking the attribute out again makes it the one
  // visible language.
  const std::string chinese = "tooltip=\"简体中文\" height=\"28\" visible=\"false\"/>";
  setting.replace(setting.find(chinese), chinese.size(), "tooltip=\"简体中文\" height=\"28\"/>");
  skin_->Set("InstallSetting.xml", setting);
  // Set before Open, because the window chooses its language from the locale while it is being
  // prepared.
  setenv("LC_ALL", "zh_HK.UTF-8", 1);
  Open();
  EXPECT_EQ(2, window_->LanguageIndex());
  EXPECT_EQ(Control("license_chinese")->Text(), Control("license_text")->Text());
}

TEST_F(WindowFixture, LanguageFileWithoutAKeyShowsEnglish) {
  std::string german = skin_->Original("language/language_german.xml");
  const size_t at = german.find("<Label name=\"install_btn\"");
  // Cuts from the start of the label to the end of its "/>"; the + 2 takes those two characters
  // along, so the file stays well formed.
  german.erase(at, german.find("/>", at) + 2 - at);
  skin_->Set("language/language_german.xml", german);
  testing_support::LogCapture log;
  Open();
  window_->ClickControl("install_setting");
  ASSERT_TRUE(window_->ChooseComboItem("language_combox", 4));
  Pump();
  EXPECT_EQ("Install", Control("install_btn")->Text());
  EXPECT_TRUE(log.Contains("language_german.xml lacks install_page/install_btn"));
  // Just the erased key falls back to English; the other texts of the page remain German.
  EXPECT_EQ(language::GetLanguageText("install_page", "browser_btn", 4), Control("browser_btn")->Text());
}

// The caption is the skin's product: a packed skin alone renames the wizard (task bar,
// task switcher, folder chooser); a skin without a name keeps the built-in one.
TEST_F(WindowFixture, CaptionIsTheProductNameTheSkinCarries) {
  const struct {
    const char* name;
    std::string caption;
  } cases[] = {
      {"Orvandeline Paint", "Orvandeline Paint"},
      {"  ", SETUP_PRODUCT_DISPLAY_NAME},
      {"", SETUP_PRODUCT_DISPLAY_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string configure = skin_->Original("configure/configure.xml");
    const std::string from = "<Label name=\"Software_name\" text=\"";
    const size_t at = configure.find(from);
    ASSERT_NE(std::string::npos, at);
    const size_t end = configure.find('"', at + from.size());
    configure.replace(at + from.size(), end - at - from.size(), c.name);
    skin_->Set("configure/configure.xml", configure);
    Open();
    EXPECT_EQ(c.caption, window_->Title());
    EXPECT_EQ(c.caption, window_->WindowTitle());
    window_.reset();
  }
  // The folder chooser asks in that name too.
  std::string configure = skin_->Original("configure/configure.xml");
  const std::string from = "text=\"Quillmarch Notes\"";
  configure.replace(configure.find(from), from.size(), "text=\"Orvandeline Paint\"");
  skin_->Set("configure/configure.xml", configure);
  Open();
  window_->ClickControl("install_setting");
  Pump();
  chosenFolder_ = "/home/me/apps";
  ASSERT_TRUE(window_->ClickControl("browser_btn"));
  Pump();
  ASSERT_EQ(1u, folderChoices_.size());
  EXPECT_EQ("Orvandeline Paint", folderChoices_[0].title);
}

TEST_F(WindowFixture, SkinWithoutARelyingControlStillOpens) {
  std::string custom = skin_->Original("InstallCustom.xml");
  const size_t at = custom.find("<CheckBox name=\"license_checkbox\"");
  custom.erase(at, custom.find("/>", at) + 2 - at);
  skin_->Set("InstallCustom.xml", custom);
  // Capturing starts before Open, since the note about the skipped control is written while the
  // window is built.
  testing_support::LogCapture log;
  Open();
  EXPECT_EQ(1u, log.CountContaining("skin has no control license_checkbox, skipped"));
  EXPECT_TRUE(window_->IsVisible());
  // Without the check box there is nothing to agree to: the install goes ahead.
  window_->ClickControl("install_btn");
  Pump();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(1, flow_->begins);
}

TEST_F(WindowFixture, AutomaticModeClicksAndRetriesByItself) {
  flags_["AutoRun"] = true;
  Open();
  EXPECT_TRUE(Find<ui::CheckBox>("license_checkbox")->IsChecked());
  // The automatic click comes 2000 ms after the window opens: nothing at 1999, and the run begins
  // with the next millisecond.
  Advance(1999);
  EXPECT_EQ(0, flow_->begins);
  Advance(1);
  EXPECT_EQ(1, flow_->begins);
  window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 14);
  Pump();
  // The first retry waits 1000 ms, the start of the doubling that the loop below follows.
  Advance(1000);
  EXPECT_EQ(2, flow_->begins);
  EXPECT_TRUE(telemetry_.HasGa4("Download", "8-1.ClickTryAgain", "First"));
  // Each timer fires once.
  Advance(5000);
  EXPECT_EQ(2, flow_->begins);
  // Each further failure waits twice as long before the retry, up to a minute.
  const int64_t pauses[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
  // Before pass i the flow has begun 2 + i times, and it must still say so 1 ms before the pause
  // ends. In the sixth pass doubling 32000 would give 64000, so the limit of 60000 applies from
  // there on.
  for (int i = 0; i < 7; ++i) {
    window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 14);
    Pump();
    Advance(pauses[i] - 1);
    EXPECT_EQ(2 + i, flow_->begins) << pauses[i];
    Advance(1);
    EXPECT_EQ(3 + i, flow_->begins) << pauses[i];
  }
}

// Automatic mode retries only once the failure's box has closed (a timer firing in the
// box's modal loop would start a run under it), the timers of the ended run stop, and
// a start click never starts the product.
TEST_F(WindowFixture, AutomaticModeRetriesAfterTheBoxAndNeverStartsTheProduct) {
  flags_["AutoRun"] = true;
  auto& loop = ui::MessageLoop::Instance();
  std::vector<bool> retryArmedInBox;
  MainWindowHooks h;
  // This hook replaces the fixture's, so it has to record the box kind itself. It also notes
  // whether the retry timer was already armed while the box was up.
  h.showMessageBox = [&](InstallUIMainWnd& w, int kind) {
    boxes_.push_back(kind);
    retryArmedInBox.push_back(loop.HasTimer(w.Id(), TIMER_AUTO_RETRY_ID));
    return 1;
  };
  Open(std::move(h));
  Advance(2000);
  ASSERT_EQ(1, flow_->begins);
  window_->PostPipelineMessage(install::WM_INSTALLER_STARTED, 0);
  Pump();
  // Armed by hand, because the fake flow does not start this timer. It gives the failure a second
  // timer to stop.
  window_->SetTimer(install::TIMER_ATLASTPROGRESS_ID, 500);
  window_->PostPipelineMessage(install::WM_INSTALL_TIMEOUT, 0);
  Pump();
  EXPECT_EQ(std::vector<int>{6}, boxes_);
  EXPECT_EQ(std::vector<bool>{false}, retryArmedInBox);
  for (int id : {install::TIMER_INSTALLPROGRESS_ID, install::TIMER_ATLASTPROGRESS_ID})
    EXPECT_FALSE(loop.HasTimer(window_->Id(), id)) << id;
  Advance(1000);
  EXPECT_EQ(2, flow_->begins);

  window_->PostPipelineMessage(install::WM_INSTALL_DONE, 0);
  Pump();
  // Without automatic mode the same request launches the product, as
  // FinishedViewStartClickLaunchesTheProduct shows.
  window_->RequestStartClick();
  Pump();
  EXPECT_EQ(0, launches_);
}

// Alt+F4 or the window list's close is the window's own close: the same question, the
// same outcome. Only a display that went away closes the window without asking.
TEST_F(WindowFixture, ACloseFromTheWindowManagerAsksTheSameQuestion) {
  Open();
  window_->ClickControl("install_btn");
  Pump();
  ASSERT_EQ(1, MainPage());
  ui::HostEvent close;
  close.type = ui::HostEvent::CLOSE_REQUEST;
  // A host event names its window by id. The second window below has its own, so the field is
  // filled in again there.
  close.window = window_->Id();
  answers_ = {2};
  window_->HandleHostEvent(close);
  Pump();
  EXPECT_EQ(std::vector<int>{2}, boxes_);
  EXPECT_FALSE(window_->IsClosed());
  EXPECT_EQ(0, flow_->closings);
  answers_ = {1};
  window_->HandleHostEvent(close);
  Pump();
  EXPECT_EQ((std::vector<int>{2, 2}), boxes_);
  EXPECT_TRUE(window_->IsClosed());
  // At least once is enough: the flow may hear of the closing more than one time.
  EXPECT_GE(flow_->closings, 1);

  boxes_.clear();
  Open();
  close.window = window_->Id();
  close.displayLost = true;
  window_->HandleHostEvent(close);
  Pump();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(window_->IsClosed());
}

TEST_F(WindowFixture, CrashTestFlagTakesTheCrashPath) {
  flags_["CrashTest"] = true;
  int crashes = 0;
  MainWindowHooks h;
  // Counts in place of crashing, so the test process lives on to check the outcome.
  h.crashTest = [&] { ++crashes; };
  Open(std::move(h));
  window_->ClickControl("install_btn");
  Pump();
  EXPECT_EQ(1, crashes);
  // The crash path is taken before the flow is asked to begin.
  EXPECT_EQ(0, flow_->begins);
}

// The Tab cycle of a view, from the control that has the focus.
std::vector<std::string> TabCycle(ui::Window& w) {
  std::vector<std::string> names;
  const ui::Control* start = w.Focused();
  // Twenty steps bound the walk in case Tab never comes back to the start. Each name is noted
  // before the key is pressed, so the list opens with the starting control and does not repeat it
  // at the end.
  for (int i = 0; i < 20; ++i) {
    names.push_back(w.Focused() ? w.Focused()->Name() : "");
    w.PressKey(ui::KEY_TAB);
    if (w.Focused() == start) break;
  }
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " > ") + n;
  return out;
}

// Each view of the wizard as the keyboard meets it: where the focus is when the view
// comes and where Tab takes it from there.
TEST_F(WindowFixture, TabOrderOfEveryView) {
  Open();
  struct View {
    const char* name;
    std::function<void()> reach;
    const char* order;  // from the focus the view starts with
  };
  const View views[] = {
      {"setup page", [] {}, "install_btn > license_checkbox > license_link > install_setting > minbtn > closebtn"},
      {"settings panel",
       [&] {
         window_->ClickControl("install_setting");
         window_->SetFocus(Control("install_btn"));
       },
       "install_btn > license_checkbox > license_link > install_setting > language_combox > install_file_path_edit > "
       "browser_btn > minbtn > closebtn"},
      {"licence panel",
       [&] {
         window_->ClickLink("license_link");
         window_->SetFocus(Control("install_btn"));
       },
       "install_btn > license_checkbox > license_link > install_setting > license_text > minbtn > closebtn"},
      {"running page",
       [&] {
         window_->ClickLink("license_link");
         window_->ClickControl("install_btn");
         Pump();
         window_->FocusNext();
       },
       "install_minbtn"},
      {"failure view",
       [&] {
         window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 9);
         Pump();
       },
       "start_app > text_fail_advice > minbtn > closebtn"},
      {"finished view",
       [&] {
         window_->ClickControl("start_app");
         Pump();
         window_->PostPipelineMessage(install::WM_INSTALL_DONE, 0);
         Pump();
       },
       "start_app > minbtn > closebtn"},
  };
  std::string table = "| view | Tab order |\n|---|---|\n";
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    v.reach();
    Pump();
    const std::string order = Joined(TabCycle(*window_));
    EXPECT_EQ(v.order, order);
    table += std::string("| ") + v.name + " | " + order + " |\n";
  }
  // The table for the documentation.
  std::printf("%s", table.c_str());
}

TEST_F(WindowFixture, KeyboardDrivesTheSetupPage) {
  Open();
  auto* check = Find<ui::CheckBox>("license_checkbox");
  // The page invites to install: the focus starts on Install, without a ring until the
  // keyboard moves it.
  EXPECT_EQ(Control("install_btn"), window_->Focused());
  EXPECT_FALSE(window_->ShowsFocusRing());
  window_->PressKey(ui::KEY_TAB);
  EXPECT_EQ(check, window_->Focused());
  EXPECT_TRUE(window_->ShowsFocusRing());
  // Space ticks the box; the licence link opens its panel from the keyboard.
  window_->PressKey(ui::KEY_SPACE);
  EXPECT_FALSE(check->IsChecked());
  window_->PressKey(ui::KEY_TAB);
  EXPECT_EQ(Control("license_link"), window_->Focused());
  window_->PressKey(ui::KEY_RETURN);
  Pump();
  EXPECT_EQ(0, SetLayoutPage());
  EXPECT_EQ(560, window_->ClientSize().cy);
  // The opened licence has the keyboard; back on its link, Space closes it.
  EXPECT_EQ(Control("license_text"), window_->Focused());
  window_->PressKey(ui::KEY_TAB, ui::MOD_SHIFT);
  window_->PressKey(ui::KEY_TAB, ui::MOD_SHIFT);
  EXPECT_EQ(Control("license_link"), window_->Focused());
  window_->PressKey(ui::KEY_SPACE);
  Pump();
  EXPECT_EQ(360, window_->ClientSize().cy);
  window_->PressKey(ui::KEY_TAB, ui::MOD_SHIFT);
  window_->PressKey(ui::KEY_TAB, ui::MOD_SHIFT);
  EXPECT_EQ(Control("install_btn"), window_->Focused());
  // A click hides the ring; Enter with nothing focused presses install.
  window_->ClickControl("install_setting");
  EXPECT_FALSE(window_->ShowsFocusRing());
  window_->SetFocus(nullptr);
  answers_ = {2};
  window_->PressKey(ui::KEY_RETURN);
  Pump();
  EXPECT_EQ(std::vector<int>{14}, boxes_);
  // Escape asks the close question.
  answers_ = {2};
  window_->PressKey(ui::KEY_ESCAPE);
  Pump();
  EXPECT_EQ((std::vector<int>{14, 2}), boxes_);
  EXPECT_FALSE(window_->IsClosed());
}

TEST_F(WindowFixture, ClosingAsksWhileTheInstallIsUnfinished) {
  Open();
  answers_ = {2};
  window_->ClickControl("closebtn");
  Pump();
  // No install has begun yet, and the question still comes: it depends on there being no result,
  // not on a running download.
  EXPECT_EQ(std::vector<int>{2}, boxes_);
  EXPECT_FALSE(window_->IsClosed());
  answers_ = {1};
  window_->ClickControl("closebtn");
  Pump();
  EXPECT_TRUE(window_->IsClosed());
  EXPECT_GE(flow_->closings, 1);

  // After a result view, closing asks nothing.
  boxes_.clear();
  Open();
  // The result is posted straight to the setup page without a run before it; the finished view
  // alone is enough to let the window close unasked.
  window_->PostPipelineMessage(install::WM_INSTALL_DONE, 0);
  Pump();
  window_->ClickControl("closebtn");
  Pump();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(window_->IsClosed());
}

}  // namespace
}  // namespace window_test
