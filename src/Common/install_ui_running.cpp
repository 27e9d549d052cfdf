// The running page: the reactions to the install flow's messages, the progress bar
// and its text, and the start click (the result views' texts are in
// install_ui_results.cpp).

#include <algorithm>
#include <cstdio>

#include "Common/MessageBoxWnd.h"
#include "Common/install_ui_mainwnd.h"
#include "config/Language.h"
#include "config/NumberText.h"
#include "install/FailureText.h"
#include "install/Outcomes.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "ui/Accessibility.h"
#include "ui/Button.h"
#include "ui/Progress.h"
#include "ui/TabLayout.h"
#include "ui/Text.h"

int InstallUIMainWnd::HandlePipelineMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
  auto enableClose = [this] {
    if (closeBtn_) closeBtn_->SetEnabled(true);
  };
  switch (msg) {
    case install::WM_DELETE_DOWNLOAD:
      if (flow_) flow_->DeleteDownloadedFiles();
      return 1;
    case install::WM_DOWNLOAD_FAILED: {
      SetTaskbarState(TaskbarState::ERROR);
      if (install::OutcomeOfResult(static_cast<int>(wParam)).outcome == install::Outcome::CdnFailed && flow_)
        flow_->IncreaseRequestCounter();
      ShowFailureBox(install::MessageBoxFor(msg, wParam));
      enableClose();
      session_->Telemetry().AddUserLog("Download", "8.DownFail", RetryLabel().c_str(), false);
      ShowFailureView();
      ReturnToSetupPage();
      closeKind_ = 1;
      ArmAutoRetry();
      return 1;
    }
    case install::WM_DOWNLOAD_DONE:
      SetInstallProgress(100);
      AnnounceFinished();
      language::WriteProductLanguage(LanguageIndex(), config_.downloaderId, LabelText("Software_name"));
      enableClose();
      ReturnToSetupPage();
      closeKind_ = 1;
      return 1;
    case install::WM_VERIFY_START:
      SetInstallPhase(InstallPhase::VERIFYING);
      SetInstallProgress(85);
      SetTimer(install::TIMER_VERIFYPROGRESS_ID, 2000);
      return 1;
    case install::WM_INSTALLER_STARTED:
      KillTimer(install::TIMER_VERIFYPROGRESS_ID);
      SetInstallPhase(InstallPhase::INSTALLING);
      SetInstallProgress(90);
      SetTimer(install::TIMER_INSTALLPROGRESS_ID, 5000);
      return 1;
    case install::WM_INSTALL_TIMEOUT:
      StopProgressTimers();
      ShowFailureView();
      SetTaskbarState(TaskbarState::ERROR);
      ShowMessageBox(install::MessageBoxFor(msg, wParam));
      ReturnToSetupPage();
      closeKind_ = 1;
      ArmAutoRetry();
      return 1;
    case install::WM_INSTALL_FAILED:
      // The installer ran and reported a failure: no finished view, no product start.
      StopProgressTimers();
      SetTaskbarState(TaskbarState::ERROR);
      enableClose();
      ShowFailureView();
      ReturnToSetupPage();
      closeKind_ = 1;
      ArmAutoRetry();
      return 1;
    case install::WM_INSTALL_DONE:
      AnnounceFinished();
      enableClose();
      ReturnToSetupPage();
      closeKind_ = 1;
      if (startApp_) startApp_->SetVisible(true);
      if (textStartShortcut_) textStartShortcut_->SetVisible(false);
      // Enter starts the product.
      if (startApp_) SetFocus(startApp_);
      SetTaskbarState(TaskbarState::NO_PROGRESS);
      return 1;
    case install::WM_VERIFY_FAILED:
      SetTaskbarState(TaskbarState::ERROR);
      ShowFailureBox(install::MessageBoxFor(msg, wParam));
      enableClose();
      ShowFailureView();
      ReturnToSetupPage();
      closeKind_ = 1;
      ArmAutoRetry();
      return 1;
    case install::WM_NO_SPACE:
      SetTaskbarState(TaskbarState::ERROR);
      // The box names the folder and what it needs, as the failure view does.
      ShowFailureBox(install::MessageBoxFor(msg, wParam));
      enableClose();
      if (wParam == install::NO_SPACE_DURING_DOWNLOAD) {
        // The disk filled on the way: the failure view, whose retry checks the space
        // again (and finds the other filesystem when this one stays full).
        StopProgressTimers();
        ShowFailureView();
        ReturnToSetupPage();
        closeKind_ = 1;
        return 1;
      }
      // Before the install: the setup page, where the install folder can be changed.
      ReturnToSetupPage();
      if (pageLayout_) pageLayout_->SelectItem(0);
      ShowFailureDetail();
      return 1;
    default: return 0;
  }
}

// Used after success as well as failure. Setting the phase to NONE stops the detail timer and
// empties the second line, so neither outlives the running page.
void InstallUIMainWnd::ReturnToSetupPage() {
  SetInstallPhase(InstallPhase::NONE);
  StopSlideshow();
  if (mainTab_) mainTab_->SelectItem(0);
}

std::string InstallUIMainWnd::FormatProgressTemplate(int percent) const {
  return FormatNumberTemplate(progressTemplate_, percent, DecimalSeparatorOf(LanguageIndex()));
}

void InstallUIMainWnd::ApplyProgressOnUiThread(int percent) {
  if (!installLabel_ || !progress_) return;
  if (phase_ == InstallPhase::PREPARING && downloadTotalBytes_ > 0) SetInstallPhase(InstallPhase::DOWNLOADING);
  if (progress_->Value() >= percent) return;  // the bar never goes back
  installLabel_->SetText(FormatProgressTemplate(percent));
  progress_->SetValue(percent);
  progressValue_ = progress_->Value();
  if (taskbar_) {
    taskbar_->SetProgressValue(static_cast<unsigned long long>(percent), 100);
    taskbar_->SetProgressState(TaskbarState::NORMAL);
  }
}

void InstallUIMainWnd::OnDownloadProgress(int64_t downloaded, int64_t total) {
  if (total <= 0) return;  // nothing to measure against yet
  // Bytes again after a failed attempt: the line goes back to the download's figures.
  if (retryAttempt_ && downloaded > bytesAtRetry_) retryAttempt_ = 0;
  downloadedBytes_ = downloaded;
  downloadTotalBytes_ = total;
  // Single precision and truncation, so 99.9 % of the download shows 84.
  const float share = static_cast<float>(downloaded) / static_cast<float>(total) * 85.0f;
  const int percent = share > 0 ? static_cast<int>(share) : 0;
  uint64_t expected = 0;
  if (storedDownloadTotal_.compare_exchange_strong(expected, static_cast<uint64_t>(total))) {
    char size[32];
    std::snprintf(size, sizeof size, "%.2fMB", static_cast<double>(total) / 1024 / 1024);
    session_->Telemetry().AddUserLog("Other", "PackageSize", size, false);
  }
  // Many calls a second come from the download: only a new percent is carried over.
  if (lastPostedPercent_.exchange(percent) == percent) return;
  SetInstallProgress(percent);
}

void InstallUIMainWnd::OnBytesArrived(int64_t arrived, int64_t total) {
  if (total <= 0) return;
  if (retryAttempt_ && arrived > bytesAtRetry_) retryAttempt_ = 0;
  arrivedBytes_ = arrived;
}

int InstallUIMainWnd::ShowFailureBox(int kind) {
  // A known cause is what the box says, as the failure view will (a server's answer is
  // no lost connection, a refused signature no wrong MD5).
  const install::FailureDetail detail = flow_ ? flow_->Failure() : install::FailureDetail{};
  const std::string cause = install::FailureDetailText(detail, LanguageIndex());
  if (cause.empty()) return ShowMessageBox(kind);
  return ShowFolderMessageBox(MSG_FAILURE_CAUSE, cause);
}

std::string InstallUIMainWnd::ProductPage() const {
  const std::string key = language::ProductPageKey(LanguageIndex());
  return key.empty() ? std::string() : LabelText(key);
}

// Does nothing outside automatic mode. The count is raised before it is used, so the first failure
// asks for the pause of try 1, the second for that of try 2.
void InstallUIMainWnd::ArmAutoRetry() {
  // Armed only once the failure's message box has closed: a timer firing inside the
  // box's modal loop would start the next run while the box still shows.
  // Each failure in a row waits longer before the next try.
  if (autoRun_) SetTimer(TIMER_AUTO_RETRY_ID, platform::RetryPauseMs(++autoRetries_));
}

// Kills all three whichever step the run had reached, so callers needn't know which timer was
// active.
void InstallUIMainWnd::StopProgressTimers() {
  for (int id : {install::TIMER_VERIFYPROGRESS_ID, install::TIMER_INSTALLPROGRESS_ID, install::TIMER_ATLASTPROGRESS_ID})
    KillTimer(id);
}

void InstallUIMainWnd::ShowRunningPage() {
  const ui::Point topLeft = Position();
  Resize(MAIN_WINDOW_WIDTH, COLLAPSED_HEIGHT);
  MoveTo(topLeft);
  CenterWindow();
  if (installLabel_) installLabel_->SetText(FormatProgressTemplate(0));
  for (ui::Control* c : {textFailRetry_, textFailAdvice_, imgWarning_})
    if (c) c->SetVisible(false);
  if (textFailDetail_) textFailDetail_->SetText("");
  if (startApp_) {
    startApp_->SetText(language::GetLanguageText("install_page", "start_app", LanguageIndex()));
    startApp_->SetSpokenDescription({});
  }
  if (backgroundLayout_) backgroundLayout_->SetBkImage("skin/backgroud_complete.png");
  lastPostedPercent_ = -1;
  // Nothing of the setup page keeps the focus; Enter does nothing here, Tab reaches Hide.
  SetFocus(nullptr);
  downloadedBytes_ = 0;
  downloadTotalBytes_ = 0;
  arrivedBytes_ = 0;
  retryAttempt_ = 0;
  announcedRetry_.clear();
  bytesAtRetry_ = 0;
  verifiedBytes_ = 0;
  verifyTotalBytes_ = 0;
  downloadRate_.Clear();
  // "Downloading..." once the download has its size; until then Setup prepares it.
  SetInstallPhase(InstallPhase::PREPARING);
  if (hooks_.startSlideshow) hooks_.startSlideshow(*this);
}

// Only stores the figures; the detail line picks them up at its next refresh, so frequent calls
// cost no drawing.
void InstallUIMainWnd::OnVerifyProgress(int64_t done, int64_t total) {
  verifyTotalBytes_ = total;
  verifiedBytes_ = done;
}

namespace {
const char* PhaseTextKey(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::NONE: return nullptr;
    case InstallPhase::PREPARING: return "phase_preparing";
    case InstallPhase::DOWNLOADING: return "phase_downloading";
    case InstallPhase::VERIFYING: return "phase_verifying";
    case InstallPhase::INSTALLING: return "phase_installing";
    case InstallPhase::FINISHING: return "phase_finishing";
  }
  return nullptr;
}
}  // namespace

void InstallUIMainWnd::SetInstallPhase(InstallPhase phase) {
  const bool changed = phase != phase_;
  phase_ = phase;
  // A few times a second: the figures move with the bytes, not in jumps.
  if (phase == InstallPhase::DOWNLOADING || phase == InstallPhase::PREPARING || phase == InstallPhase::VERIFYING)
    SetTimer(TIMER_PROGRESS_DETAIL_ID, PROGRESS_DETAIL_MS);
  else KillTimer(TIMER_PROGRESS_DETAIL_ID);
  UpdateProgressDetail();
  // A screen reader says the new step without the user moving the focus, and names the
  // bar by it, as a desktop progress dialog does.
  const char* key = PhaseTextKey(phase);
  if (progress_) progress_->SetSpokenName(key ? RunningPageText(key) : std::string());
  if (changed && key) ui::accessibility::Announce(*this, RunningPageText(key));
}

void InstallUIMainWnd::AnnounceFinished() {
  ui::accessibility::Announce(
      *this, ui::ParseMarkup(language::GetLanguageText("install_page", "finish_label", LanguageIndex())).text);
}

// An unknown key gives an empty string, which UpdateProgressDetail uses to notice a missing
// figures text.
std::string InstallUIMainWnd::RunningPageText(const std::string& key) const {
  for (const auto& [name, text] : runningPageTexts_)
    if (name == key) return text;
  return {};
}

void InstallUIMainWnd::UpdateProgressDetail() {
  if (!installDetail_) return;
  // The first size the download reports ends the preparation.
  if (phase_ == InstallPhase::PREPARING && downloadTotalBytes_ > 0) return SetInstallPhase(InstallPhase::DOWNLOADING);
  std::string text;
  if (const int next = retryAttempt_;
      next > 0 && (phase_ == InstallPhase::PREPARING || phase_ == InstallPhase::DOWNLOADING)) {
    text = RunningPageText("phase_retrying");
    for (const auto& [mark, value] : {std::pair<const char*, int>{"$attempt", next}, {"$count", retryTotal_.load()}})
      if (const size_t at = text.find(mark); at != std::string::npos)
        text.replace(at, std::strlen(mark), std::to_string(value));
    installDetail_->SetText(text);
    // The reader hears each new attempt once, while the page waits for the server.
    if (text != announcedRetry_) {
      announcedRetry_ = text;
      ui::accessibility::Announce(*this, text);
    }
    return;
  }
  announcedRetry_.clear();
  switch (phase_) {
    case InstallPhase::NONE: break;
    case InstallPhase::PREPARING: text = RunningPageText("phase_preparing"); break;
    case InstallPhase::FINISHING: text = RunningPageText("phase_finishing"); break;
    case InstallPhase::DOWNLOADING: {
      // The bytes received, also those a worker still gathers for its next write: on a
      // slow line the bytes on disk move only in large steps.
      const int64_t total = downloadTotalBytes_;
      const int64_t done = std::min(total, std::max(downloadedBytes_.load(), arrivedBytes_.load()));
      if (total > 0) downloadRate_.Add(platform::Clock().TickMs(), done, total);
      // Once there are figures they stay (a stall shows as a falling speed): the line
      // never falls back to the bare step.
      const std::optional<double> rate = downloadRate_.BytesPerSecond();
      const std::optional<int64_t> left = downloadRate_.SecondsLeft();
      if (total <= 0 || !rate || !left) {
        text = RunningPageText("phase_downloading");
        break;
      }
      const char separator = DecimalSeparatorOf(LanguageIndex());
      text = FillDownloadFigures(RunningPageText("phase_downloading_figures"), FormatByteSize(done, separator),
                                 FormatByteSize(total, separator),
                                 FormatByteSize(static_cast<int64_t>(*rate), separator), FormatTimeLeft(*left));
      break;
    }
    case InstallPhase::VERIFYING: {
      const int64_t done = verifiedBytes_, total = verifyTotalBytes_;
      const std::string figures = RunningPageText("phase_verifying_figures");
      if (total <= 0 || figures.empty()) text = RunningPageText("phase_verifying");
      else text = FillVerifyFigures(figures, done, total, DecimalSeparatorOf(LanguageIndex()));
      break;
    }
    case InstallPhase::INSTALLING: text = RunningPageText("phase_installing"); break;
  }
  installDetail_->SetText(text);
}

void InstallUIMainWnd::OnStartClick() {
  const bool failureShown = textFailRetry_ && textFailRetry_->IsVisible() && textFailAdvice_ &&
                            textFailAdvice_->IsVisible() && imgWarning_ && imgWarning_->IsVisible();
  if (!failureShown) {
    if (autoRun_) {
      // Automatic mode installs and restarts itself; it never starts the product.
      LOG(INFO) << " start click ignored in automatic mode";
      return;
    }
    if (hooks_.launchProduct) return hooks_.launchProduct(*this);
    LOG(INFO) << " start click: no product start in this build, the window closes";
    Close();
    return;
  }
  LOG(INFO) << " User click try again button to retry";
  platform::ITelemetrySink& t = session_->Telemetry();
  t.AddUserLog("Download", "8-1.ClickTryAgain", RetryLabel().c_str(), false);
  t.AddUserLog_funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncStart", "null", false, false);
  if (flow_) flow_->SetRetried(true);
  if (progress_) progress_->SetValue(0);
  progressValue_ = 0;
  if (flow_) flow_->BeginInstallTask();
}
