// The main window: construction, InitWindow, the dispatch of clicks, notifications,
// messages and timers, the bridge for the install flow's threads, and closing.
#include "Common/install_ui_mainwnd.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Common/AccessibleNames.h"
#include "Common/MessageBoxWnd.h"
#include "Common/ProxyLoginWnd.h"
#include "Common/StandInFlow.h"
#include "Common/WindowClick.h"
#include "config/Language.h"
#include "config/LogSetup.h"
#include "install/RunLogs.h"
#include "platform/Clock.h"
#include "platform/DesktopOpen.h"
#include "platform/LocalSettings.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "platform/SystemInfo.h"
#include "platform/UiLanguage.h"
#include "services/FuntionImpl.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/ImageCache.h"
#include "ui/Option.h"
#include "ui/Progress.h"
#include "ui/SkinSource.h"
#include "ui/TabLayout.h"

namespace {
// Messages the window posts to itself from other threads (beside the flow's 2943..2951).
constexpr uint32_t WM_APPLY_PROGRESS = 2960;
constexpr uint32_t WM_START_CLICK = 2961;
constexpr uint32_t WM_REQUEST_CLOSE = 2962;
constexpr uint32_t WM_PROXY_LOGIN = 2963;
constexpr uint32_t WM_INSTALLER_ENDED = 2964;
constexpr uint32_t WM_ATTEMPT_FAILED = 2965;

// SendStartEvents keeps its "GA_PC" mark under this key; another key would make the machine's
// details count as unsent again.
const char* FIRST_RUN_KEY = "SOFTWARE\\Quillmarch\\Downloader2.5.0";

int ParseDecimal(const std::string& text) {
  // Text that is not a number reads as 0 (leading digits count, as atoi reads them).
  return std::atoi(text.c_str());
}
}  // namespace

// The window's hidden configuration labels, as the configuration record reads them.
class InstallUIMainWnd::LayoutLabels : public ILabelSource {
 public:
  // Only the reference is stored, so this can be built in the window's constructor before any
  // control exists; labels are looked up at each call.
  explicit LayoutLabels(const InstallUIMainWnd& w) : window_(w) {}
  std::optional<std::string> LabelText(const std::string& name) const override {
    // A missing control gives no value, while an existing one without text gives an empty string,
    // so the reader can tell them apart.
    ui::Control* c = window_.FindControl(name);
    if (!c) return std::nullopt;
    return c->Text();
  }

 private:
  const InstallUIMainWnd& window_;
};

InstallUIMainWnd::InstallUIMainWnd(std::string className, MainWindowHooks hooks)
    : className_(className.empty() ? "QM_UI_Frame" : std::move(className)),
      hooks_(std::move(hooks)),
      session_(platform::SessionOr(hooks_.session)),
      labels_(std::make_unique<LayoutLabels>(*this)) {}

InstallUIMainWnd::~InstallUIMainWnd() {
  session_->Telemetry().SetMainWindow(nullptr);
  // A request waiting for the login box would keep the flow's threads from ending.
  EndProxyLogins();
  // The flow's threads end before the window they report to.
  if (flow_) flow_->OnWindowClosing();
  flow_.reset();
}

bool InstallUIMainWnd::CreateMainWindow() {
  ReadLanguagesFromSkinSource();
  if (!Create(SKIN_FILE, nullptr, SETUP_PRODUCT_DISPLAY_NAME)) return false;
  // The skin names its product: a packed skin makes the wizard that product's in the
  // task bar, the task switcher, the folder chooser and to screen readers.
  const std::string title = WindowTitle();
  if (title != SETUP_PRODUCT_DISPLAY_NAME) SetTitle(title);
  LOG(INFO) << " window title: " << title;
  return true;
}

std::string InstallUIMainWnd::WindowTitle() const {
  std::string name = LabelText("Software_name");
  if (name.find_first_not_of(" \t") == std::string::npos) return SETUP_PRODUCT_DISPLAY_NAME;
  return name;
}

void InstallUIMainWnd::UseFallbackLog() {
  // No download folder (a read-only home, say): the log that says why must still be
  // somewhere the user or support can read.
  const std::string name = "Setup_" + launchTimestamp_ + ".log";
  const std::string fallback = logsetup::FallbackLogFilePath(name);
  if (!fallback.empty()) {
    install::PruneRunLogs(std::filesystem::path(fallback).parent_path().string());
    logsetup::ConfigureLogging(fallback);
    LOG(INFO) << " no folder for the log file beside the download, logging to " << fallback;
    return;
  }
  logsetup::ConfigureLoggingToStandardError();
  LOG(INFO) << " no folder for the log file, logging to standard error";
}

std::string InstallUIMainWnd::LabelText(const std::string& name) const { return labels_->LabelText(name).value_or(""); }

bool InstallUIMainWnd::Flag(const std::string& key) const {
  return hooks_.localFlag ? hooks_.localFlag(key) : platform::ReadLocalFlag(key);
}

bool InstallUIMainWnd::Retried() const { return flow_ && flow_->Retried(); }

void InstallUIMainWnd::FindControls() {
  // Controls the window relies on: a skin without one keeps working without it.
  auto find = [this](const char* name) {
    ui::Control* c = FindControl(name);
    if (!c) LOG(INFO) << " skin has no control " << name << ", skipped";
    return c;
  };
  // Leaves the pointer null both for a missing control and for one of another type, so later code
  // needs only a null test. The second log line is for the wrong type alone.
  auto findAs = [&]<class T>(const char* name, T*& out) {
    ui::Control* c = find(name);
    out = dynamic_cast<T*>(c);
    if (c && !out) LOG(INFO) << " skin control " << name << " is not a " << typeid(T).name() << ", skipped";
  };
  findAs("main_tablayout", mainTab_);
  findAs("page_layout", pageLayout_);
  findAs("set_layout", setLayout_);
  findAs("install_btn", installBtn_);
  findAs("license_checkbox", licenceCheck_);
  licenceLink_ = find("license_link");
  installSetting_ = find("install_setting");
  findAs("language_combox", languageCombo_);
  findAs("install_file_path_edit", pathEdit_);
  spaceNeed_ = find("space_need");
  spaceFree_ = find("space_free");
  licenceText_ = find("license_text");
  licenceTextLayout_ = find("license_text_layout");
  findAs("install_progress", progress_);
  installLabel_ = find("install_label");
  // Looked up without the log line, as is text_fail_detail, so a skin without them goes
  // unreported.
  installDetail_ = FindControl("install_detail");
  textFailRetry_ = find("text_fail_retry");
  textFailAdvice_ = find("text_fail_advice");
  textFailDetail_ = FindControl("text_fail_detail");
  imgWarning_ = find("img_warning");
  textStartShortcut_ = find("text_startshortcut");
  findAs("start_app", startApp_);
  closeBtn_ = find("closebtn");
  backgroundLayout_ = find("backgroudlayout");
}

// A missing label reads as empty text and so as 0, the same as a label that says 0.
void InstallUIMainWnd::ReadConfigValues() {
  config_.downloaderId = ParseDecimal(LabelText("Downloader_id"));
  config_.siteId = ParseDecimal(LabelText("Site_id"));
  config_.languageId = ParseDecimal(LabelText("Language_id"));
  config_.gifDuration = ParseDecimal(LabelText("Gif_duration"));
  config_.needStartFlag = ParseDecimal(LabelText("NeedStart_flag"));
  config_.chooseLicense = ParseDecimal(LabelText("ChooseLicense"));
  config_.adminFlag = ParseDecimal(LabelText("admin_flag"));
}

void InstallUIMainWnd::InitWindow() {
  // 1.
  session_->Telemetry().SetMainWindow(this);
  const int64_t startTick = platform::Clock().TickMs();
  // 2.
  storedDownloadTotal_ = 0;
  appendClickId_ = true;
  autoRun_ = Flag("AutoRun");
  // A proxy that wants a login asks the user in a box; in automatic mode no one can
  // answer, and the failure says why.
  if (!autoRun_)
    session_->Proxies().SetLoginPrompt(
        [this](const std::string& proxy, bool retry) { return AskProxyLogin(proxy, retry); });
  slideCount_ = 0;
  for (int n = 1;; ++n) {
    char name[48];
    std::snprintf(name, sizeof name, "skin/anima/%d.png", n);
    if (!ui::CurrentSkinSource().Read(name)) break;
    slideCount_ = n;
  }
  // 3.
  FindControls();
  for (ui::Control* c : {textFailRetry_, textFailAdvice_, imgWarning_})
    if (c) c->SetVisible(false);
  // 4.
  slideOptions_.clear();
  for (int n = 1;; ++n) {
    auto* option = Find<ui::Option>("image_play_option" + std::to_string(n));
    if (!option) break;
    slideOptions_.push_back(option);
  }
  // 5., 6.
  ReadConfigValues();
  if (licenceCheck_) licenceCheck_->SetCheck(autoRun_ || config_.chooseLicense == 1, false);
  // 7.
  configure_ = std::make_unique<CConfigure>(config_.downloaderId, config_.languageId, config_.siteId);
  configure_->loadFromLayout(*labels_, false);
  // 8.
  launchTimestamp_ = logsetup::FormatTimestamp(platform::LocalNow());
  // 9.
  defaultInstallFolder_ = (platform::ProgramFilesDir() / "Orvandeline").string();
  SetInstallFolder(defaultInstallFolder_);
  // 10. The flow prepares its download folder when it is made; the log follows it.
  flow_ = hooks_.makeFlow ? hooks_.makeFlow(*this, *configure_, *labels_) : std::make_unique<StandInFlow>(*this);
  if (flow_) {
    const std::string logFile = flow_->RunLogFilePath();
    if (!logFile.empty()) logsetup::ConfigureLogging(logFile);
    else UseFallbackLog();
    // 11.
    flow_->StartDownloadInfoFetch();
  }
  // 12.
  slideIntervalMs_ = 7000;
  // 13., 14.
  LogDownloaderInfo();
  SendStartEvents();
  // 15.
  SetIcon("skin/icon.png");
  // 16.
  languageIndex_ = language::DetectDefaultLanguage();
  SelectVisibleLanguage(languageIndex_);
  // Languages without a licence of their own keep the English one.
  if (licenceText_ && licenceText_->Text().empty())
    if (ui::Control* english = FindControl("license_english")) licenceText_->SetText(english->Text());
  SetAccessibleNames(AccessibleNamesIn([this] { return LanguageIndex(); }));
  ApplyLanguage();
  ResizeWindowHeight(true);
  // The page invites to install: Enter does it from the start.
  if (installBtn_) SetFocus(installBtn_);
  // 17.
  session_->Telemetry().AddUserLog("Other", "ClickToShowTime",
                                   std::to_string(platform::Clock().TickMs() - startTick).c_str(), false);
  taskbar_ = hooks_.makeTaskbar ? hooks_.makeTaskbar() : CreateTaskbarProgress();
  // 18.
  if (autoRun_) SetTimer(TIMER_AUTO_INSTALL_ID, 2000);

  AddNotifyHandler("click", [this](ui::Notification& n) { OnClick(n); });
  AddNotifyHandler("itemselect", [this](ui::Notification& n) { OnLanguageSelected(n); });
  AddNotifyHandler("selectchanged", [this](ui::Notification& n) { OnSlideOptionSelected(n); });
  AddNotifyHandler("textchanged", [this](ui::Notification& n) {
    if (pathEdit_ && n.sender == pathEdit_) {
      std::lock_guard<std::mutex> lock(folderMutex_);
      folderText_ = pathEdit_->Text();
    }
  });
  SetQuitOnClose(true);
}

void InstallUIMainWnd::LogDownloaderInfo() {
  const std::string module = platform::ModulePath().filename().string();
  LOG(INFO) << " Downloader info: " << module << "(" << SETUP_FILE_VERSION
            << "), 64Bit: " << (FuntionImpl::IsWow64() ? "True" : "False") << ", proc_id=" << getpid();
  int width = 0, height = 0;
  const double scale = FuntionImpl::GetScreenInfo(width, height);
  LOG(INFO) << " Screen: " << width << "*" << height << ", scale " << scale;
  LOG(INFO) << " Request For Product Config -- [Downloader Id]: " << config_.downloaderId
            << " [Site Id]: " << config_.siteId << " [Language Id]: " << config_.languageId;
}

void InstallUIMainWnd::SendStartEvents() {
  platform::ITelemetrySink& t = session_->Telemetry();
  t.AddUserLog("CrashRate", "Start", "", false);
  t.AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null", false, false);

  using platform::Hive;
  using platform::SettingsStore;
  const std::string firstRun = SettingsStore::ReadString(Hive::LocalMachine, FIRST_RUN_KEY, "GA_PC").value_or("");
  if (firstRun.empty()) {
    float version = 0;
    const std::string os = FuntionImpl::GetOSVersion(version) + (FuntionImpl::IsWow64() ? " 64bit" : " 32bit");
    t.AddUserLog("PC", "SysOS", os.c_str(), false);
    t.AddUserLog("PC", "SysLanguage", platform::LanguageIdentifierName(platform::UserDefaultUILanguage()).c_str(),
                 false);
    int width = 0, height = 0;
    FuntionImpl::GetScreenInfo(width, height);
    const std::string screen = std::to_string(width) + "*" + std::to_string(height);
    t.AddUserLog("PC", "SysScreenResolution", screen.c_str(), false);
    SettingsStore::WriteString(Hive::LocalMachine, FIRST_RUN_KEY, "GA_PC", "1");
  }

  t.AddUserLog("Download", "1.Launch", "", false);
  t.AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncStart", "null", false, false);
  t.AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", 1, "Download", "Launch", "null", false, false);
  t.AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncEnd", "null", false, false);
}

// Clicks of the mouse, of timers and of the Enter key all end up here, the last two through
// MakeClick. Most controls are matched by name, so an automatic click works even when the skin
// lacks the button and the sender is null.
void InstallUIMainWnd::OnClick(ui::Notification& n) {
  const std::string& name = n.senderName;
  // Without the null test, a click that has no sender would match a close button the skin lacks.
  if (n.sender && n.sender == closeBtn_) return RequestClose();
  if (name == "minbtn") return Minimize();
  if (name == "install_minbtn") return Minimize();
  if (name == "install_closebtn") return RequestClose();
  if (name == "step_last") {
    StopSlideshow();
    if (mainTab_) mainTab_->SelectItem(0);
    return;
  }
  if (name == "install_btn") return OnInstallClick();
  // Closes without the question that the other close buttons go through.
  if (name == "finish_btn") return Close();
  if (name == "browser_btn") return BrowseInstallFolder();
  if (name == "cancel_btn") return RequestClose();
  if (n.sender && n.sender == licenceCheck_) {
    // Runs for ticking and unticking alike and does not look at the new state.
    if (installBtn_) installBtn_->SetEnabled(true);
    return;
  }
  if (name == "start_app") return OnStartClick();
  if (name == "install_setting") return ToggleSettingsPanel(false);
}

std::optional<platform::ProxyLogin> InstallUIMainWnd::AskProxyLogin(const std::string& proxy, bool retry) {
  return proxyLogins_.Ask(proxy, retry, [this] { PostMessage(WM_PROXY_LOGIN); });
}

void InstallUIMainWnd::ShowProxyLogin() {
  proxyLogins_.ShowNext([this](const std::string& proxy, bool retry) {
    ProxyLoginWnd box(proxy, retry, languageIndex_.load(), proxyUsers_[proxy]);
    std::optional<platform::ProxyLogin> login = box.AskOver(this);
    if (login) proxyUsers_[proxy] = login->user;
    return login;
  });
}

void InstallUIMainWnd::EndProxyLogins() {
  session_->Proxies().SetLoginPrompt({});
  proxyLogins_.End();
}

bool InstallUIMainWnd::HandleCustomMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case WM_APPLY_PROGRESS: ApplyProgressOnUiThread(static_cast<int>(wParam)); return true;
    case WM_START_CLICK: OnStartClick(); return true;
    case WM_REQUEST_CLOSE: RequestClose(); return true;
    case WM_PROXY_LOGIN: ShowProxyLogin(); return true;
    case WM_ATTEMPT_FAILED:
      UpdateProgressDetail();
      // The line the user reads while the attempts go on.
      if (installDetail_) LOG(INFO) << " running page: " << installDetail_->Text();
      return true;
    case WM_INSTALLER_ENDED:
      if (phase_ == InstallPhase::INSTALLING) SetInstallPhase(InstallPhase::FINISHING);
      return true;
    default: return HandlePipelineMessage(msg, wParam, lParam) != 0;
  }
}

void InstallUIMainWnd::OnTimer(int id) {
  switch (id) {
    case TIMER_AUTO_INSTALL_ID: {
      KillTimer(id);
      ui::Notification n = MakeClick(installBtn_, "install_btn");
      OnClick(n);
      return;
    }
    case TIMER_AUTO_RETRY_ID: {
      KillTimer(id);
      ui::Notification n = MakeClick(startApp_, "start_app");
      OnClick(n);
      return;
    }
    case TIMER_SLIDESHOW_ID:
      if (hooks_.slideshowTimer) hooks_.slideshowTimer(*this, id);
      return;
    case TIMER_PROGRESS_DETAIL_ID: {
      UpdateProgressDetail();
      // What the user reads on the running page, in the log when it changes but at
      // most once a second: a support log shows whether the figures moved.
      if (!installDetail_) return;
      const int64_t now = platform::Clock().TickMs();
      const std::string& text = installDetail_->Text();
      if (text != loggedDetail_ && (loggedDetail_.empty() || now - loggedDetailMs_ >= 1000)) {
        loggedDetail_ = text;
        loggedDetailMs_ = now;
        LOG(INFO) << " running page: " << text;
      }
      return;
    }
    case install::TIMER_VERIFYPROGRESS_ID:
    case install::TIMER_INSTALLPROGRESS_ID:
    case install::TIMER_STARTPROGRESS_ID:
    case install::TIMER_ATLASTPROGRESS_ID:
      if (flow_) flow_->OnTimer(id);
      return;
    default: return;
  }
}

void InstallUIMainWnd::OnSlideOptionSelected(ui::Notification& n) {
  if (hooks_.slideOptionSelected) hooks_.slideOptionSelected(*this, n);
}

// Escape asks to close. Enter presses the page's main button, unless a control that is shown has
// the focus; focus left on a hidden page does not block it.
bool InstallUIMainWnd::OnKeyDown(ui::Key key, unsigned) {
  if (key == ui::KEY_ESCAPE) {
    RequestClose();
    return true;
  }
  if (key != ui::KEY_RETURN) return false;
  // A focused control answers Enter itself (a button, a link, the list, the folder).
  if (Focused() && Focused()->IsShown()) return false;
  // The install button comes first, then start_app; the first that is shown and enabled gets the
  // click, and its own name leads OnClick to the right branch.
  for (ui::Button* b : {installBtn_, startApp_}) {
    if (b && b->IsShown() && b->IsEnabled()) {
      ui::Notification n = MakeClick(b, b->Name());
      OnClick(n);
      return true;
    }
  }
  return false;
}

// ---- closing ----

void InstallUIMainWnd::RequestClose() {
  if (hooks_.requestClose) return hooks_.requestClose(*this);
  if (closeKind_ == 1) {
    Hide();
    Close();
    return;
  }
  // A second request while the question shows (Escape, the window manager) has its
  // answer coming already.
  if (askingToClose_) return;
  askingToClose_ = true;
  // While the installer runs, a cancel cannot stop it: the question says so.
  const bool installing = phase_ == InstallPhase::INSTALLING || phase_ == InstallPhase::FINISHING;
  const int answer = ShowMessageBox(installing ? MSG_CLOSE_WHILE_INSTALLING : MSG_KIND_CANCEL);
  askingToClose_ = false;
  if (answer == 1 && (closeKind_ == 1 || closeKind_ == 2)) Close();
}

bool InstallUIMainWnd::OnUserCloseRequest() {
  // A close from the window manager takes the same route as the close buttons, so the question is
  // not bypassed.
  RequestClose();
  return true;
}

bool InstallUIMainWnd::OnClose(int) {
  // A repeated close is ignored, so the reports and events of the handler go out once.
  if (closing_) return true;
  closing_ = true;
  HandleWindowClose();
  return true;
}

void InstallUIMainWnd::HandleWindowClose() {
  // The hook takes over completely. Either way the flow can be told of the closing here and again
  // by the destructor, so its OnWindowClosing must bear a second call.
  if (hooks_.handleWindowClose) return hooks_.handleWindowClose(*this);
  LOG(INFO) << " main window closes";
  StopSlideshow();
  if (flow_) flow_->OnWindowClosing();
}

// ---- the install flow's side ----

void InstallUIMainWnd::PostPipelineMessage(unsigned message, std::uintptr_t wParam) { PostMessage(message, wParam, 0); }

// Posted rather than called, so that a thread of the flow can ask for the click.
void InstallUIMainWnd::RequestStartClick() { PostMessage(WM_START_CLICK); }

void InstallUIMainWnd::OnInstallerEnded() { PostMessage(WM_INSTALLER_ENDED); }

void InstallUIMainWnd::OnAttemptFailed(int next, int total, int64_t pauseMs) {
  bytesAtRetry_ = std::max(downloadedBytes_.load(), arrivedBytes_.load());
  retryPauseMs_ = pauseMs;
  retryTotal_ = total;
  retryAttempt_ = next;
  PostMessage(WM_ATTEMPT_FAILED);
}

void InstallUIMainWnd::SetInstallProgress(int percent) {
  // On the window thread the bar is updated at once; other threads post, because controls belong
  // to the window thread.
  if (ui::MessageLoop::Instance().IsUiThread()) return ApplyProgressOnUiThread(percent);
  // The message parameter is unsigned, so a negative percentage is sent as 0 instead of wrapping
  // to a huge number.
  PostMessage(WM_APPLY_PROGRESS, static_cast<uintptr_t>(percent < 0 ? 0 : percent));
}

void InstallUIMainWnd::SetInstallFolder(const std::string& folder) {
  // Set before the lock is taken: the textchanged handler locks folderMutex_ too and would
  // deadlock if it ran inside SetText.
  if (pathEdit_) pathEdit_->SetText(folder);
  std::lock_guard<std::mutex> lock(folderMutex_);
  folderText_ = folder;
}

int InstallUIMainWnd::ShowMessageBox(int kind) {
  LOG(INFO) << " ShowMsgBox: " << kind;
  if (hooks_.showMessageBox) return hooks_.showMessageBox(*this, kind);
  return MessageBoxWnd::Run(kind, LanguageIndex(), this, autoRun_, messageFolder_);
}

int InstallUIMainWnd::ShowFolderMessageBox(int kind, const std::string& folder) {
  messageFolder_ = folder;
  const int answer = ShowMessageBox(kind);
  messageFolder_.clear();
  return answer;
}

void InstallUIMainWnd::SelectPages(int mainPage, int pageLayoutPage) {
  if (mainTab_) mainTab_->SelectItem(mainPage);
  if (pageLayout_) pageLayout_->SelectItem(pageLayoutPage);
}

// The base class is named explicitly; without it this method would call itself without end.
void InstallUIMainWnd::SetTimer(int id, int periodMs) { ui::Window::SetTimer(id, periodMs); }
void InstallUIMainWnd::KillTimer(int id) { ui::Window::KillTimer(id); }

// Empty until InitWindow has made the configuration record.
std::string InstallUIMainWnd::ProductVersion() { return configure_ ? configure_->getProductVersion() : std::string(); }
std::string InstallUIMainWnd::InterfaceLanguageCode() { return language::GetLanguageCode(LanguageIndex()); }

void InstallUIMainWnd::OpenUrl(const std::string& url) {
  if (hooks_.openUrl) return hooks_.openUrl(url);
  platform::OpenUri(url);
}

void InstallUIMainWnd::SetTaskbarState(TaskbarState state) {
  if (taskbar_) taskbar_->SetProgressState(state);
}

void InstallUIMainWnd::StopSlideshow() {
  if (hooks_.stopSlideshow) return hooks_.stopSlideshow(*this);
  // Without the hook, stopping the timer is enough to end the slide changes.
  KillTimer(TIMER_SLIDESHOW_ID);
}
