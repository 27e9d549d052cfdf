#pragma once
// The installer's main window: the setup page (install button, licence, language,
// install folder), the running page (slideshow, progress) and the result views. It
// drives the install flow through install::IInstallFlow and is driven by it through
// install::IInstallWindow; the slideshow, the product start and the close handling
// plug in through MainWindowHooks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/FolderChooser.h"
#include "Common/ProgressDetail.h"
#include "Common/ProxyLoginQueue.h"
#include "Common/TaskbarProgress.h"
#include "config/CConfigure.h"
#include "install/InstallWindow.h"
#include "platform/ProxyRoutes.h"
#include "platform/Session.h"
#include "platform/TelemetrySink.h"
#include "ui/Window.h"

namespace ui {
class Button;
class CheckBox;
class Combo;
class Edit;
class Option;
class Progress;
class TabLayout;
}  // namespace ui

class InstallUIMainWnd;

// Timers of the window (the flow's progress timers are install::ProgressTimer).
inline constexpr int TIMER_AUTO_INSTALL_ID = 666;
inline constexpr int TIMER_AUTO_RETRY_ID = 888;
inline constexpr int TIMER_SLIDESHOW_ID = 2000;
// Refreshes the running page's second line (the download's figures) every second.
inline constexpr int TIMER_PROGRESS_DETAIL_ID = 1930;
// How often the running page's second line is brought up to date.
inline constexpr int PROGRESS_DETAIL_MS = 250;

inline constexpr int MAIN_WINDOW_WIDTH = 650;
inline constexpr int COLLAPSED_HEIGHT = 360;
inline constexpr int EXPANDED_HEIGHT = 560;

// Message-box kinds the window shows itself.
inline constexpr int MSG_KIND_CANCEL = 2;
inline constexpr int MSG_KIND_AGREE = 14;

using FlowFactory =
    std::function<std::unique_ptr<install::IInstallFlow>(install::IInstallWindow&, CConfigure&, const ILabelSource&)>;

// What other parts of the program add to the window. Empty members keep the window's
// own behaviour (noted per member).
struct MainWindowHooks {
  // The install flow, created in InitWindow once the configuration exists. Empty: a
  // flow that finds no URL (the download fails with result 14).
  FlowFactory makeFlow;
  // The running page's slideshow: started by ShowRunningPage, stopped when a result
  // view or the setup page comes back; its timer (2000) and dot clicks.
  std::function<void(InstallUIMainWnd&)> startSlideshow;
  std::function<void(InstallUIMainWnd&)> stopSlideshow;  // empty: the timer is stopped
  std::function<void(InstallUIMainWnd&, int timerId)> slideshowTimer;
  std::function<void(InstallUIMainWnd&, ui::Notification&)> slideOptionSelected;
  // The start click of the finished view. Empty: logged, and the window closes.
  std::function<void(InstallUIMainWnd&)> launchProduct;
  // The close button. Empty: the window's RequestClose (confirmation with close kind 2).
  std::function<void(InstallUIMainWnd&)> requestClose;
  // The close message, before the window goes. Empty: the flow is told, the loop ends.
  std::function<void(InstallUIMainWnd&)> handleWindowClose;
  // The crash test of the install click (CrashTest=1). Empty: std::abort.
  std::function<void()> crashTest;
  // The folder chooser: nullopt when cancelled or unavailable. Empty: the portal's, else zenity.
  std::function<std::optional<std::string>(const FolderChoice&)> chooseFolder;
  // Opens an address in the browser. Empty: xdg-open.
  std::function<void(const std::string& url)> openUrl;
  // A [Settings] flag of qm_downloader.cfg. Empty: platform::ReadLocalFlag.
  std::function<bool(const std::string& key)> localFlag;
  // Free bytes of the filesystem of a folder. Empty: statvfs of the nearest existing folder.
  std::function<std::optional<uint64_t>(const std::string& folder)> freeBytes;
  // The taskbar backend. Empty: CreateTaskbarProgress().
  std::function<std::unique_ptr<ITaskbarProgress>()> makeTaskbar;
  // Message boxes. Empty: MessageBoxWnd run modally over the window.
  std::function<int(InstallUIMainWnd&, int kind)> showMessageBox;
  // The session whose proxy logins the window's box answers and whose sink its events
  // go to (the flow's requests go through it too). Empty: the program's.
  std::shared_ptr<platform::Session> session;
};

class InstallUIMainWnd : public ui::Window, public install::IInstallWindow, public platform::ITelemetryWindow {
 public:
  // className: "QM_UI_Frame_<id>", or empty for "QM_UI_Frame".
  explicit InstallUIMainWnd(std::string className = {}, MainWindowHooks hooks = {});
  ~InstallUIMainWnd() override;

  const std::string& GetWindowClassName() const { return className_; }
  static constexpr const char* SKIN_FILE = "InstallMainWnd.xml";
  // Builds the window from its skin and runs InitWindow; false when the skin failed.
  bool CreateMainWindow();
  // The caption: the skin's product name (Software_name), else the name built in.
  std::string WindowTitle() const;
  // The log when the download folder cannot take it: the runtime folder, else standard error.
  void UseFallbackLog();

  // ui::Window
  void InitWindow() override;
  void Notify(ui::Notification& n) override;
  bool HandleCustomMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  void OnTimer(int id) override;
  bool OnClose(int code) override;
  // A close from the window manager asks the same question as the window's own close.
  bool OnUserCloseRequest() override;
  // Escape asks the close question; Enter presses the focused button, else the page's
  // main button (install, or start / retry).
  bool OnKeyDown(ui::Key key, unsigned mods) override;

  // Clicks and notifications.
  void OnClick(ui::Notification& n);
  void OnLanguageSelected(ui::Notification& n);
  void OnSlideOptionSelected(ui::Notification& n);
  void OnInstallClick();
  void OnStartClick();
  void OnAdviceLink();
  // The settings toggle keeps its own "opened" flag; the licence link's flag is also
  // used by a settings toggle that arrives as a link (useLinkFlag).
  void ToggleSettingsPanel(bool useLinkFlag);
  void ToggleLicencePanel();

  // Setup page.
  std::string GetInstallFolder() const override;
  void BrowseInstallFolder();
  bool UpdateSpaceLabels(const std::string& folder);
  void ResizeWindowHeight(bool collapsed);
  const std::string& DefaultInstallFolder() const { return defaultInstallFolder_; }

  // Localisation.
  void SelectVisibleLanguage(int index);
  void ApplyLanguage();
  int LanguageIndex() const override { return languageIndex_.load(); }

  // Running page and result views.
  int HandlePipelineMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void SetInstallProgress(int percent) override;
  int InstallProgress() const override { return progressValue_.load(); }
  void OnDownloadProgress(int64_t downloaded, int64_t total) override;
  void OnBytesArrived(int64_t arrived, int64_t total) override;
  void OnVerifyProgress(int64_t done, int64_t total) override;
  void OnInstallerEnded() override;
  void OnAttemptFailed(int next, int total, int64_t pauseMs) override;
  void ShowFailureView();
  // The failure's box: the cause the failure view gives when one is known, else `kind`.
  int ShowFailureBox(int kind);
  // The configuration's product page for the window's language; "" when it has none.
  std::string ProductPage() const;
  // The failure view's detail line and the failure event for the cause the flow knows.
  void ShowFailureDetail();
  // Automatic mode: the retry click one second from now (after any message box).
  void ArmAutoRetry();
  // The verification and installer progress timers of the run that ended.
  void StopProgressTimers();
  uint64_t StoredDownloadTotal() const { return storedDownloadTotal_.load(); }

  // Closing.
  void RequestClose() override;
  void HandleWindowClose();
  int CloseKind() const { return closeKind_; }
  void SetCloseKind(int kind) { closeKind_ = kind; }
  bool Launched() const { return launched_; }
  void SetLaunched(bool launched) { launched_ = launched; }
  bool& LaunchedFlag() { return launched_; }

  // install::IInstallWindow
  void PostPipelineMessage(unsigned message, std::uintptr_t wParam) override;
  void RequestStartClick() override;
  void SetInstallFolder(const std::string& folder) override;
  int ShowMessageBox(int kind) override;
  int ShowFolderMessageBox(int kind, const std::string& folder) override;
  // The folder the box being shown names (empty for the other boxes).
  const std::string& MessageBoxFolder() const { return messageFolder_; }
  void ShowRunningPage() override;
  void SelectPages(int mainPage, int pageLayoutPage) override;
  void SetTimer(int id, int periodMs) override;
  void KillTimer(int id) override;

  // platform::ITelemetryWindow (any thread).
  std::string ProductVersion() override;
  std::string InterfaceLanguageCode() override;

  // What InitWindow read and made.
  struct ConfigValues {
    int downloaderId = 0, siteId = 0, languageId = 0, gifDuration = 0, needStartFlag = 0, chooseLicense = 0,
        adminFlag = 0;
  };
  const ConfigValues& Config() const { return config_; }
  CConfigure* Configure() const { return configure_.get(); }
  install::IInstallFlow* Flow() const { return flow_.get(); }
  ITaskbarProgress* Taskbar() const { return taskbar_.get(); }
  const std::string& LaunchTimestamp() const { return launchTimestamp_; }
  int SlideCount() const { return slideCount_; }
  int SlideIntervalMs() const { return slideIntervalMs_; }
  const std::vector<ui::Option*>& SlideOptions() const { return slideOptions_; }
  std::string LabelText(const std::string& name) const;
  bool AutoRun() const { return autoRun_; }
  bool Retried() const;

  // The process-wide flags (panel toggles, start-time events), back to their start
  // state for tests that build several windows in one process.
  static void ResetProcessFlagsForTesting();

 private:
  class LayoutLabels;
  void FindControls();
  void ReadConfigValues();
  void SendStartEvents();
  void LogDownloaderInfo();
  void ApplyProgressOnUiThread(int percent);
  bool Flag(const std::string& key) const;
  void OpenUrl(const std::string& url);
  std::string RetryLabel() const { return Retried() ? "Retry" : "First"; }
  void StopSlideshow();
  void ReturnToSetupPage();
  void SetTaskbarState(TaskbarState state);
  std::string FormatProgressTemplate(int percent) const;
  // The running page's second line for the current phase and figures.
  void SetInstallPhase(InstallPhase phase);
  // Tells a screen reader that the install finished (the finished view's text).
  void AnnounceFinished();
  void UpdateProgressDetail();
  std::string RunningPageText(const std::string& key) const;
  std::string FormatSpaceFree() const;
  std::string FormatSpaceNeed() const;

  std::string className_;
  std::string messageFolder_;
  MainWindowHooks hooks_;
  std::shared_ptr<platform::Session> session_;
  std::unique_ptr<LayoutLabels> labels_;

  // Controls found by InitWindow (any may be missing in a skin).
  ui::TabLayout* mainTab_ = nullptr;
  ui::TabLayout* pageLayout_ = nullptr;
  ui::TabLayout* setLayout_ = nullptr;
  ui::Button* installBtn_ = nullptr;
  ui::CheckBox* licenceCheck_ = nullptr;
  ui::Control* licenceLink_ = nullptr;
  ui::Control* installSetting_ = nullptr;
  ui::Combo* languageCombo_ = nullptr;
  ui::Edit* pathEdit_ = nullptr;
  ui::Control* spaceNeed_ = nullptr;
  ui::Control* spaceFree_ = nullptr;
  ui::Control* licenceText_ = nullptr;
  ui::Control* licenceTextLayout_ = nullptr;
  ui::Progress* progress_ = nullptr;
  ui::Control* installLabel_ = nullptr;
  ui::Control* installDetail_ = nullptr;
  ui::Control* textFailRetry_ = nullptr;
  ui::Control* textFailAdvice_ = nullptr;
  ui::Control* textFailDetail_ = nullptr;  // optional: skins without it show no detail
  ui::Control* imgWarning_ = nullptr;
  ui::Control* textStartShortcut_ = nullptr;
  ui::Button* startApp_ = nullptr;
  ui::Control* closeBtn_ = nullptr;
  ui::Control* backgroundLayout_ = nullptr;
  std::vector<ui::Option*> slideOptions_;

  ConfigValues config_;
  std::unique_ptr<CConfigure> configure_;
  std::unique_ptr<install::IInstallFlow> flow_;
  std::unique_ptr<ITaskbarProgress> taskbar_;
  std::string launchTimestamp_;
  std::string defaultInstallFolder_;
  std::string progressTemplate_, spaceNeedTemplate_, spaceFreeTemplate_;
  float freeSpaceGb_ = 0;
  int slideCount_ = 0;
  int slideIntervalMs_ = 7000;
  int closeKind_ = MSG_KIND_CANCEL;
  bool launched_ = false;
  bool appendClickId_ = true;
  bool autoRun_ = false;
  // Failures automatic mode has retried so far (its pause grows with them).
  int autoRetries_ = 0;
  bool closing_ = false;
  bool askingToClose_ = false;  // the cancel question shows
  std::atomic<int> languageIndex_{0};
  std::atomic<int> progressValue_{0};
  std::atomic<uint64_t> storedDownloadTotal_{0};
  std::atomic<int> lastPostedPercent_{-1};
  // The download's figures, written by the progress callback, read by the UI thread.
  std::atomic<int64_t> downloadedBytes_{0}, downloadTotalBytes_{0};
  // The bytes received so far, also those not yet on disk (the figures line's count).
  std::atomic<int64_t> arrivedBytes_{0};
  // The attempt that follows a failed one (0: none failed), until bytes come again.
  std::atomic<int> retryAttempt_{0}, retryTotal_{0};
  std::atomic<int64_t> bytesAtRetry_{0};
  std::atomic<int64_t> retryPauseMs_{0};  // the wait before the attempt retryAttempt_
  std::string announcedRetry_;            // the retry line last said to a screen reader (UI thread)
  // The running page's line last written to the log, and when (UI thread).
  std::string loggedDetail_;
  int64_t loggedDetailMs_ = 0;
  std::atomic<int64_t> verifiedBytes_{0}, verifyTotalBytes_{0};
  InstallPhase phase_ = InstallPhase::NONE;
  DownloadRate downloadRate_;
  std::vector<std::pair<std::string, std::string>> runningPageTexts_;
  mutable std::mutex folderMutex_;
  std::string folderText_;  // the path box's text, for other threads

  // A proxy's login asked of the user: a request thread waits for the box the window
  // shows on its own thread.
  std::optional<platform::ProxyLogin> AskProxyLogin(const std::string& proxy, bool retry);
  void ShowProxyLogin();
  // Answers a waiting request with no login and lets no other ask (the window goes).
  void EndProxyLogins();
  ProxyLoginQueue proxyLogins_;
  // The user name last given for each proxy (UI thread only): a box asked again after
  // a refused login shows it, so only the password is typed anew.
  std::map<std::string, std::string> proxyUsers_;
};
