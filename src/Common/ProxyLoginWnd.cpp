#include "Common/ProxyLoginWnd.h"

#include <cstdio>

#include "Common/AccessibleNames.h"
#include "Common/MessageBoxWnd.h"
#include "Common/WindowClick.h"
#include "config/Language.h"
#include "platform/Logging.h"
#include "ui/Button.h"
#include "ui/Edit.h"

ProxyLoginWnd::ProxyLoginWnd(std::string proxy, bool retry, int languageIndex, std::string user)
    : proxy_(std::move(proxy)), retry_(retry), languageIndex_(languageIndex), initialUser_(std::move(user)) {}

std::optional<platform::ProxyLogin> ProxyLoginWnd::AskOver(ui::Window* owner) {
  // Installed before Create, because InitWindow needs the language texts.
  ReadLanguagesFromSkinSource();
  if (!Create(SKIN_FILE, owner, CAPTION)) {
    LOG(INFO) << " proxy login box could not be built";
    return std::nullopt;
  }
  if (owner) owner->Restore();
  CenterWindow();
  // The modal result is not needed: answer_ alone tells a login from a cancel.
  ShowModal();
  return answer_;
}

void ProxyLoginWnd::InitWindow() {
  SetRightToLeft(language::IsRightToLeft(languageIndex_));
  // Screen readers hear the box as it opens, and the close button by its name.
  SetAccessibleAlert(true);
  SetAccessibleNames(AccessibleNamesIn([this] { return languageIndex_; }));
  user_ = Find<ui::Edit>("login_user");
  password_ = Find<ui::Edit>("login_password");
  auto text = [this](const char* key) { return language::GetLanguageText("proxy_login", key, languageIndex_); };
  auto set = [this](const char* name, const std::string& value) {
    if (ui::Control* c = FindControl(name)) c->SetText(value);
  };
  set("login_title", text("title"));
  // The proxy's address stands where the text has %s (no other format is read).
  std::string describe = text("describe");
  if (const size_t at = describe.find("%s"); at != std::string::npos) describe.replace(at, 2, proxy_);
  set("login_describe", describe);
  set("login_wrong", text("wrong"));
  if (ui::Control* wrong = FindControl("login_wrong")) wrong->SetVisible(retry_);
  set("login_user_text", text("user"));
  set("login_password_text", text("password"));
  set("btn_yes", text("ok"));
  set("btn_no", text("cancel"));
  if (user_ && !initialUser_.empty()) user_->SetText(initialUser_);
  if (password_ && user_ && !user_->Text().empty()) SetFocus(password_);
  else if (user_) SetFocus(user_);
  AddNotifyHandler("click", [this](ui::Notification& n) { OnClick(n); });
}

void ProxyLoginWnd::Confirm() {
  // Without a user name there is nothing to send: the box stays.
  if (!user_ || user_->Text().empty()) {
    if (user_) SetFocus(user_);
    return;
  }
  // Stored before the box closes, since AskOver returns it right after the modal loop. An empty
  // password is accepted, unlike an empty user name.
  answer_ = platform::ProxyLogin{user_->Text(), password_ ? password_->Text() : std::string()};
  Close(1);
}

void ProxyLoginWnd::OnClick(ui::Notification& n) {
  if (n.senderName == "btn_yes") Confirm();
  else if (n.senderName == "btn_no" || n.senderName == "closebtn") Close(2);
}

bool ProxyLoginWnd::OnKeyDown(ui::Key key, unsigned) {
  if (key == ui::KEY_ESCAPE) {
    Close(2);
    return true;
  }
  if (key == ui::KEY_RETURN) {
    // Enter in the user field moves on to the password first, so a half-filled login is not sent
    // by habit.
    if (Focused() == user_ && password_) SetFocus(password_);
    else Confirm();
    return true;
  }
  return false;
}
