// The setup page: the install click, the licence and settings panels, the install
// folder, and the language of the window.
#include <sys/statvfs.h>

#include <strings.h>

#include <filesystem>

#include "Common/FolderChooser.h"
#include "Common/install_ui_mainwnd.h"
#include "config/Language.h"
#include "config/NumberText.h"
#include "platform/Logging.h"
#include "platform/Process.h"
#include "platform/Strings.h"
#include "services/FuntionImpl.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/TabLayout.h"

namespace {
// Process-wide, as the panel toggles and the start-time events are once per process.
bool g_settingsOpened = false;  // the settings button's toggle
// ToggleLicencePanel and the link form of ToggleSettingsPanel share this flag, so it says only
// that a link opened the panel; the current page of setLayout_ tells which one is showing.
bool g_licenceOpened = false;   // the link toggles
bool g_startTimeSent = false;

const char* INSTALL_FOLDER_NAME = "Orvandeline";
constexpr int LICENCE_PAGE = 0;
constexpr int SETTINGS_PAGE = 1;

// Walks up from the folder to the nearest one that exists and measures there: with only /home/u
// present, /home/u/new/app reports the space of /home/u. A relative path with no existing part
// ends up empty and gives nullopt, as does a failing statvfs.
std::optional<uint64_t> StatvfsFreeBytes(const std::string& folder) {
  std::filesystem::path p(folder);
  std::error_code ec;
  // The nearest folder that exists: the chosen one may not have been made yet.
  while (!p.empty() && !std::filesystem::exists(p, ec)) {
    // The root is its own parent, so without this stop the loop would never end if exists()
    // reported false for the root too.
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  struct statvfs s {};
  if (p.empty() || statvfs(p.c_str(), &s) != 0) return std::nullopt;
  // f_bavail counts what an ordinary user may still use, in units of f_frsize: 262144 blocks of
  // 4096 bytes are 1 GiB. The cast comes before the product so that it is worked out in 64 bits.
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

}  // namespace

// The flags outlive a window object, so a second window in the same process would begin with the
// first one's toggles unless they are cleared.
void InstallUIMainWnd::ResetProcessFlagsForTesting() { g_settingsOpened = g_licenceOpened = g_startTimeSent = false; }

void InstallUIMainWnd::Notify(ui::Notification& n) {
  if (strcasecmp(n.type.c_str(), "link") == 0) {
    if (n.senderName == "install_setting") {
      ToggleSettingsPanel(true);
    } else if (n.senderName == "license_link") {
      ToggleLicencePanel();
    } else if (n.senderName == "text_fail_advice") {
      OnAdviceLink();
    }
  }
  // The base class gets every notification, including the links handled above.
  ui::Window::Notify(n);
}

void InstallUIMainWnd::OnInstallClick() {
  LOG(INFO) << " Click install button";
  if (Flag("CrashTest")) {
    LOG(INFO) << " crash test requested";
    if (hooks_.crashTest) hooks_.crashTest();
    else std::abort();
    return;
  }
  platform::ITelemetrySink& t = session_->Telemetry();
  t.AddUserLog("Download", "2.DownStart", "", false);
  t.AddUserLog_funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncStart", "null", false, false);
  t.AddUserLog_funnel("CoreFuncEvent", "Downloading", 1, "Download", "DownStart", "null", false, false);

  if (licenceCheck_ && !licenceCheck_->IsChecked()) {
    if (ShowMessageBox(MSG_KIND_AGREE) != 1) {
      LOG(INFO) << "not agree Privacy Policy and User License Agreement";
      t.AddErrorEvent(false, false, "StartDownloader", "PrivacyAgreementPopup", "PrivacyAgreementPopupType",
                      "Disagree");
      return;
    }
    t.AddErrorEvent(false, false, "StartDownloader", "PrivacyAgreementPopup", "PrivacyAgreementPopupType",
                    "Agree and install");
    licenceCheck_->SetCheck(true, false);
  }
  if (!g_startTimeSent) {
    g_startTimeSent = true;
    const std::string now = FuntionImpl::GetChinaTime();
    if (now.size() >= 13) {
      t.AddUserLog("Download", "StartTimeDate", now.substr(0, 10).c_str(), false);
      t.AddUserLog("Download", "StartTimeHour", now.substr(11, 2).c_str(), false);
    }
  }
  t.AddUserLog("Other", "SetLanguage", language::LanguageEventName(LanguageIndex()).c_str(), false);
  if (pathEdit_ && pathEdit_->Text() != defaultInstallFolder_) t.AddUserLog("Other", "SetPath", "", false);
  if (flow_) flow_->BeginInstallTask();
}

// ---- panels ----

void InstallUIMainWnd::ResizeWindowHeight(bool collapsed) {
  Resize(MAIN_WINDOW_WIDTH, collapsed ? COLLAPSED_HEIGHT : EXPANDED_HEIGHT);
  Invalidate();
}

void InstallUIMainWnd::ToggleSettingsPanel(bool useLinkFlag) {
  bool& opened = useLinkFlag ? g_licenceOpened : g_settingsOpened;
  const int page = setLayout_ ? setLayout_->CurSel() : -1;
  if (opened && page == SETTINGS_PAGE) {
    ResizeWindowHeight(true);
    opened = false;
  } else if (opened) {
    ResizeWindowHeight(false);
    if (setLayout_) setLayout_->SelectItem(SETTINGS_PAGE);
  } else {
    if (setLayout_) setLayout_->SelectItem(SETTINGS_PAGE);
    ResizeWindowHeight(false);
    opened = true;
  }
  // The keyboard never stays in the licence once another page hides it.
  if (licenceText_ && Focused() == licenceText_ && !licenceText_->IsShown() && licenceLink_) SetFocus(licenceLink_);
}

void InstallUIMainWnd::ToggleLicencePanel() {
  const int page = setLayout_ ? setLayout_->CurSel() : -1;
  if (g_licenceOpened && page == LICENCE_PAGE) {
    ResizeWindowHeight(true);
    g_licenceOpened = false;
    // The keyboard goes back to the link that opened it.
    if (licenceLink_ && (!Focused() || Focused() == licenceText_)) SetFocus(licenceLink_);
    return;
  }
  if (g_licenceOpened) {
    if (setLayout_) setLayout_->SelectItem(LICENCE_PAGE);
    ResizeWindowHeight(false);
  } else {
    if (setLayout_) setLayout_->SelectItem(LICENCE_PAGE);
    ResizeWindowHeight(false);
    g_licenceOpened = true;
  }
  // The opened licence takes the keyboard, so it is read from where it starts.
  if (licenceText_ && licenceText_->IsFocusable()) SetFocus(licenceText_);
}

// ---- install folder ----

std::string InstallUIMainWnd::GetInstallFolder() const {
  std::string folder;
  {
    // The lock covers only the copy; the separator and product steps below work on the local
    // string.
    std::lock_guard<std::mutex> lock(folderMutex_);
    folder = folderText_;
  }
  // A path typed the Windows way uses this system's separator.
  for (char& c : folder)
    if (c == '\\') c = '/';
  // The product name may come from the update service: it adds one folder, never a path.
  const std::string product = configure_ ? platform::SafePathComponent(configure_->getProductName()) : std::string();
  // "/opt" with product "Foo" becomes "/opt/Foo", while a path that already holds "Foo" anywhere
  // stays as it is. The empty test must come before back(), which is undefined on an empty string.
  if (!product.empty() && folder.find(product) == std::string::npos) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += product;
  }
  return folder;
}

void InstallUIMainWnd::BrowseInstallFolder() {
  // The chooser speaks for the wizard (its caption) and opens where the field points.
  FolderChoice choice{WindowTitle(), pathEdit_ ? pathEdit_->Text() : std::string(), "",
                      language::SystemLocaleName(LanguageIndex())};
  std::optional<std::string> chosen = hooks_.chooseFolder ? hooks_.chooseFolder(choice) : ChooseFolder(choice);
  if (!chosen || chosen->empty()) return;
  std::string folder = *chosen;
  UpdateSpaceLabels(folder);
  if (folder.find(INSTALL_FOLDER_NAME) == std::string::npos) {
    if (folder.back() != '/') folder += '/';
    folder += INSTALL_FOLDER_NAME;
  }
  SetInstallFolder(folder);
}

std::string InstallUIMainWnd::FormatSpaceFree() const {
  return FormatNumberTemplate(spaceFreeTemplate_, freeSpaceGb_, DecimalSeparatorOf(LanguageIndex()));
}

std::string InstallUIMainWnd::FormatSpaceNeed() const {
  // The template's one conversion takes the product size text; a template without one
  // is shown as it stands.
  std::string text = spaceNeedTemplate_;
  // A plain replacement rather than printf formatting, so any other percent sign in the template
  // stays as text.
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, LabelText("ProductSize"));
  return text;
}

bool InstallUIMainWnd::UpdateSpaceLabels(const std::string& folder) {
  // When the space can't be read, the last figure and its label stay and the caller gets false;
  // the label for the needed space is refreshed either way.
  const std::optional<uint64_t> free = hooks_.freeBytes ? hooks_.freeBytes(folder) : StatvfsFreeBytes(folder);
  if (free) {
    // Bytes to GiB: 5368709120 becomes 5.0. The figure is kept in the member so that a change of
    // language can format it again without asking the disk.
    freeSpaceGb_ = static_cast<float>(static_cast<double>(*free) / 1024.0 / 1024.0 / 1024.0);
    if (spaceFree_) spaceFree_->SetText(FormatSpaceFree());
  }
  if (spaceNeed_) spaceNeed_->SetText(FormatSpaceNeed());
  return free.has_value();
}

// ---- language ----

void InstallUIMainWnd::SelectVisibleLanguage(int index) {
  int result = 0;
  if (languageCombo_) {
    bool requestedVisible = false, zeroVisible = false;
    int firstVisible = -1;
    for (size_t i = 0; i < languageCombo_->ItemCount(); ++i) {
      if (!languageCombo_->Item(i)->visible) continue;
      if (static_cast<int>(i) == index) requestedVisible = true;
      if (i == 0) zeroVisible = true;
      if (firstVisible < 0) firstVisible = static_cast<int>(i);
    }
    // The requested item wins if visible, then item 0, then the first visible one. With item 0
    // hidden and items 1 and 2 visible, a request for 2 gives 2 and a request for 5 gives 1. With
    // nothing visible the result is 0.
    result = requestedVisible ? index : zeroVisible ? 0 : firstVisible >= 0 ? firstVisible : 0;
  }
  languageIndex_ = result;
  if (languageCombo_) languageCombo_->SelectItem(result, false);
}

void InstallUIMainWnd::OnLanguageSelected(ui::Notification& n) {
  if (!languageCombo_ || n.sender != languageCombo_) return;
  languageIndex_ = languageCombo_->CurSel();
  ApplyLanguage();
}

void InstallUIMainWnd::ApplyLanguage() {
  const int index = LanguageIndex();
  SetRightToLeft(language::IsRightToLeft(index));
  SetTextLanguage(language::TextLanguageTag(index));
  // 1. The licence of the language, when the skin has one.
  if (ui::Control* licence = FindControl(language::LicenceControlName(index))) {
    if (licenceText_) licenceText_->SetText(licence->Text());
    if (licenceTextLayout_) licenceTextLayout_->SetFixedHeight(language::LicencePanelHeight(index, config_.siteId));
  }
  // 2. Every text of the page; a key the file lacks gets the English text.
  std::optional<language::SectionTexts> texts = language::LoadLanguageSection(index, "install_page");
  if (texts && index != language::ENGLISH) {
    if (auto english = language::LoadLanguageSection(language::ENGLISH, "install_page")) {
      for (const auto& [key, text] : *english) {
        bool present = false;
        for (const auto& entry : *texts) present = present || entry.first == key;
        if (!present) {
          LOG(INFO) << " language file " << language::LanguageFilePath(index) << " lacks install_page/" << key
                    << ", English text used";
          texts->insert(texts->begin(), {key, text});
        }
      }
    }
  }
  if (texts) {
    for (auto it = texts->rbegin(); it != texts->rend(); ++it) {
      const auto& [key, text] = *it;
      if (key == "install_label") progressTemplate_ = text;
      else if (key == "space_need") spaceNeedTemplate_ = text;
      else if (key == "space_free") spaceFreeTemplate_ = text;
      if (ui::Control* c = FindControl(key)) c->SetText(text);
    }
  }
  // The running page's second line: its texts, English where the file lacks one.
  runningPageTexts_ = language::LoadLanguageSection(index, "running_page").value_or(language::SectionTexts{});
  if (index != language::ENGLISH)
    if (auto english = language::LoadLanguageSection(language::ENGLISH, "running_page"))
      for (const auto& entry : *english)
        if (RunningPageText(entry.first).empty()) runningPageTexts_.push_back(entry);
  UpdateProgressDetail();
  // 3.
  if (spaceFree_) spaceFree_->SetText(FormatSpaceFree());
  if (spaceNeed_) spaceNeed_->SetText(FormatSpaceNeed());
  // 4.
  if (installSetting_) installSetting_->SetVisible(true);
  if (licenceLink_) licenceLink_->SetVisible(true);
  NeedLayout();
  Invalidate();
}
