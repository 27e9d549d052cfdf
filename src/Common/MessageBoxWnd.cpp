/*
 * Shows one modal message box and reduces its outcome to 1 or 2. ShowModalOver stores the owner,
 * builds the window and runs it; InitWindow finds the buttons, lets Fill set icon and texts from
 * the KINDS row of the kind, and then decides on focus and the automatic confirmation. Clicks,
 * Escape, the timer, and Enter while no button has the focus all end in OnClick, so closing and
 * its side effects live in one place.
 */
#include "Common/MessageBoxWnd.h"

#include <cstring>
#include <utility>

#include "Common/AccessibleNames.h"
#include "Common/WindowClick.h"
#include "config/Language.h"
#include "install/InstallWindow.h"
#include "platform/Logging.h"
#include "ui/Button.h"
#include "ui/SkinSource.h"
#include "ui/Text.h"

namespace {
// One row per kind. The text fields are keys into the "message_page" section of the language file,
// not texts themselves.
struct KindTexts {
  const char* icon;  // nullptr: the skin's icon
  const char* describe;
  const char* question;  // nullptr: empty
  const char* yes;
  const char* no;  // nullptr: empty
  // False hides btn_no even where the row names a text for it, as row 3 does.
  bool twoButtons;
};

// Stands in a language text where the folder goes. Fill replaces its first occurrence only.
const char* FOLDER_MARK = "$folder";
const char* HELP = "skin/message_help.png";
const char* EXCLAMATION = "skin/message_exclamation.png";

// Kinds 0..18; kinds 1 and 5 are handled apart (empty texts; the skin's own texts).
const KindTexts KINDS[] = {
    {HELP, "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText", true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {HELP, "CancelDesText", "CancelQueText", "YesText", "NoText", true},
    {HELP, "AppExistDesText", "AppExistQueText", "OkButtonText", "NoText", false},
    {EXCLAMATION, "PathErrorDesText", nullptr, "OkButtonText", nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {EXCLAMATION, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", "CancelText", false},
    {EXCLAMATION, "MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText", false},
    {EXCLAMATION, "UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText", false},
    {EXCLAMATION, "InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText", false},
    {EXCLAMATION, "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", "CancelText", false},
    {EXCLAMATION, "NoEnoughSpaceDesText", nullptr, "OkButtonText", nullptr, false},
    {EXCLAMATION, "ClickShortcutToLaunchText", nullptr, "ConfirmText", nullptr, false},
    {EXCLAMATION, "NotSupportSystemDesText", nullptr, "OkButtonText", nullptr, false},
    {EXCLAMATION, "AgreeDesText", nullptr, "AgreeInstallText", "NotAgreeText", true},
    {EXCLAMATION, "FolderNotWritableDesText", nullptr, "OkButtonText", nullptr, false},
    {EXCLAMATION, nullptr, nullptr, "ConfirmText", nullptr, false},
    {HELP, "InstallingCloseDesText", nullptr, "YesText", "NoText", true},
    {EXCLAMATION, "PathTooLongDesText", nullptr, "OkButtonText", nullptr, false},
};
// The kind is the index into the table, so a new EnumMsgType value needs its row at exactly that
// position. Fill checks kinds against this count.
constexpr int KIND_COUNT = static_cast<int>(sizeof KINDS / sizeof KINDS[0]);
}  // namespace

void ReadLanguagesFromSkinSource() {
  // The skin source is looked up at each read, so a source changed later is used without setting
  // the reader again.
  language::SetLanguageFileReader([](const std::string& path) { return ui::CurrentSkinSource().Read(path); });
}

MessageBoxWnd::MessageBoxWnd(int kind, int languageIndex, bool autoRun, std::string folder)
    : kind_(kind), languageIndex_(languageIndex), autoRun_(autoRun), folder_(std::move(folder)) {}

// The missing component box has a layout of its own that brings its texts along, which is why
// InitWindow does not call Fill for it.
const char* MessageBoxWnd::SkinFileOf(int kind) {
  return kind == MSG_MISSING_COMPONENT ? "MessageBox_down.xml" : "MessageBox.xml";
}

int MessageBoxWnd::Run(int kind, int languageIndex, ui::Window* owner, bool autoRun, const std::string& folder) {
  MessageBoxWnd box(kind, languageIndex, autoRun, folder);
  return box.ShowModalOver(owner);
}

int MessageBoxWnd::ShowModalOver(ui::Window* owner) {
  // Must be set before InitWindow runs, which takes the accessible title from the owner.
  owner_ = owner;
  ReadLanguagesFromSkinSource();
  if (!Create(SkinFileOf(kind_), owner, CAPTION)) {
    LOG(INFO) << " message box " << kind_ << " could not be built; answered with 2";
    // A box nobody could see counts as refused, so no question is taken as agreed.
    return 2;
  }
  // A minimised main window comes back under its box.
  if (owner_) owner_->Restore();
  CenterWindow();
  const int result = ShowModal();
  // Any result other than 1, however the modal loop ended, counts as the second answer.
  return result == 1 ? 1 : 2;
}

// The order matters: the buttons are looked up first because Fill writes to them, and Fill may
// hide btn_no, which the timer condition below depends on. A layout may lack either button, hence
// the null checks.
void MessageBoxWnd::InitWindow() {
  yes_ = Find<ui::Button>("btn_yes");
  no_ = Find<ui::Button>("btn_no");
  SetRightToLeft(language::IsRightToLeft(languageIndex_));
  SetTextLanguage(language::TextLanguageTag(languageIndex_));
  SetAccessibleAlert(true);
  SetAccessibleNames(AccessibleNamesIn([this] { return languageIndex_; }));
  // Readers name the box by the product whose window it is over (its title is an
  // internal word), reach its answers before its caption buttons, and start on the
  // default answer, which Enter presses.
  if (owner_ && !owner_->Title().empty()) SetAccessibleTitle(owner_->Title());
  SetLastInTabOrder({"minbtn", "closebtn"});
  if (kind_ != MSG_MISSING_COMPONENT) Fill();
  if (yes_ && yes_->IsVisible()) {
    SetFocus(yes_);
    ShowFocusRing();
  }
  // An unattended run confirms only boxes that leave no choice. While a second button is visible
  // the box waits for a person, even with autoRun.
  if (autoRun_ && (!no_ || !no_->IsVisible())) SetTimer(TIMER_AUTO_CONFIRM_ID, 1000);
  AddNotifyHandler("click", [this](ui::Notification& n) { OnClick(n); });
}

// Controls missing from the layout are skipped, so a skin need not have them all.
void MessageBoxWnd::Fill() {
  ui::Control* describe = FindControl("msg_describe");
  ui::Control* question = FindControl("msg_question");
  ui::Control* icon = FindControl("iconimage");
  auto set = [](ui::Control* c, const std::string& text) {
    if (c) c->SetText(text);
  };
  // The range check comes before the table is indexed. These kinds get blank texts but keep the
  // skin's icon and both buttons.
  if (kind_ < 0 || kind_ >= KIND_COUNT || kind_ == MSG_HIDE_AND_CLOSE) {
    // The casts give the list one element type, as it mixes controls and buttons.
    for (ui::Control* c : {describe, question, static_cast<ui::Control*>(yes_), static_cast<ui::Control*>(no_)})
      set(c, "");
    return;
  }
  const KindTexts& k = KINDS[kind_];
  // Set before the language check, so the right icon shows even when the skin's texts are kept.
  if (icon && k.icon) icon->SetBkImage(k.icon);
  if (!language::HasLanguageFile(languageIndex_)) {
    LOG(INFO) << " message box " << kind_ << ": no language file for " << languageIndex_ << ", skin texts kept";
  } else {
    auto text = [this](const char* key) {
      // A missing key gives an empty text, which clears whatever the skin had there.
      return key ? language::GetLanguageText("message_page", key, languageIndex_) : std::string();
    };
    // The cause's box says what the failure view will say, in the box's own type.
    std::string described =
        kind_ == MSG_FAILURE_CAUSE ? "{f 1}" + std::string(FOLDER_MARK) + "{/c}{/f}" : text(k.describe);
    // The folder is shown as it is: its characters are never read as inline tags.
    if (const size_t at = described.find(FOLDER_MARK); at != std::string::npos) {
      // The constructor's folder argument goes in here; for MSG_FAILURE_CAUSE it holds the cause
      // instead, and the mark is the whole message.
      described.replace(at, std::strlen(FOLDER_MARK), ui::EscapeInlineText(folder_));
      // What the box says is in the log too, for a run nobody watches.
      if (kind_ != MSG_FAILURE_CAUSE) LOG(INFO) << " message box " << kind_ << " names the folder " << folder_;
    }
    set(describe, described);
    set(question, text(k.question));
    set(yes_, text(k.yes));
    set(no_, text(k.no));
  }
  // Outside the language branch on purpose: the number of buttons follows the kind even without a
  // language file.
  if (!k.twoButtons && no_) no_->SetVisible(false);
}

void MessageBoxWnd::OnTimer(int id) {
  if (id != TIMER_AUTO_CONFIRM_ID) return;
  // Stopped before the click is played, so the box is confirmed once only.
  KillTimer(id);
  ui::Notification n = MakeClick(yes_, "btn_yes");
  OnClick(n);
}

// Tells the owner to delete the download after a timeout or a failed checksum. Both kinds hide
// btn_no, so the callers, the first button and the close box, cover their answers.
void MessageBoxWnd::PostDeleteDownload() {
  if ((kind_ == MSG_INSTALL_TIMEOUT || kind_ == MSG_MD5_FAILED) && owner_)
    owner_->PostMessage(install::WM_DELETE_DOWNLOAD, 0, 0);
}

void MessageBoxWnd::OnClick(ui::Notification& n) {
  if (n.senderName == "closebtn") {
    PostDeleteDownload();
    Close(2);
  } else if (n.senderName == "minbtn") {
    Minimize();
  } else if (n.senderName == "btn_yes") {
    // For these two kinds the box and its owner disappear at once, before the result is handed
    // back to the caller.
    if (kind_ == MSG_HIDE_AND_CLOSE || kind_ == MSG_CANCEL_INSTALL) {
      Hide();
      if (owner_) owner_->Hide();
    }
    PostDeleteDownload();
    Close(1);
  } else if (n.senderName == "btn_no") {
    Close(2);
  }
}

// Returns true for keys dealt with here. Escape takes the path of the close box, including the
// deletion of the download.
bool MessageBoxWnd::OnKeyDown(ui::Key key, unsigned) {
  if (key == ui::KEY_ESCAPE) {
    ui::Notification n = MakeClick(FindControl("closebtn"), "closebtn");
    OnClick(n);
    return true;
  }
  // With a button focused, Enter is left unhandled here, so that a focused btn_no is not answered
  // as btn_yes.
  if (key == ui::KEY_RETURN && !dynamic_cast<ui::Button*>(Focused())) {
    if (yes_ && yes_->IsShown() && yes_->IsEnabled()) {
      ui::Notification n = MakeClick(yes_, "btn_yes");
      OnClick(n);
    }
    // Enter is used up even when the first button is hidden or disabled; then nothing happens.
    return true;
  }
  return false;
}
