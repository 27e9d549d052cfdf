// The result views' texts: the failure view with its detail line and the event that
// carries its cause, and the advice link's address.
#include <curl/curl.h>

#include "Common/install_ui_mainwnd.h"
#include "config/Language.h"
#include "install/FailureText.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "ui/Accessibility.h"
#include "ui/Button.h"
#include "ui/Text.h"

namespace {
// Query values are sent as URL text: anything but the unreserved characters is escaped.
std::string QueryEscape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}
}  // namespace

void InstallUIMainWnd::ShowFailureView() {
  if (ui::Control* finish = FindControl("finish_label")) finish->SetText("Install failed, please install again!");
  for (ui::Control* c : {textFailRetry_, textFailAdvice_, imgWarning_})
    if (c) c->SetVisible(true);
  if (startApp_) {
    startApp_->SetEnabled(true);
    startApp_->SetText(language::GetLanguageText("install_page", "retry_btn", LanguageIndex()));
    startApp_->SetVisible(true);
  }
  if (textStartShortcut_) textStartShortcut_->SetVisible(false);
  // After a refused signature the link never offers that file again: the product's
  // page instead, or no link.
  if (textFailAdvice_ && flow_ && flow_->Failure().cause == install::FailureCause::SignatureInvalid)
    textFailAdvice_->SetVisible(!ProductPage().empty());
  ShowFailureDetail();
  if (textFailRetry_) {
    // A screen reader says the failure and why, as the view shows them, once: with the
    // button that gets the focus (as it reads a desktop alert's text with its button), or
    // announced when there is none.
    std::string said = ui::ParseMarkup(textFailRetry_->Text()).text;
    if (textFailDetail_ && !textFailDetail_->Text().empty())
      said += " " + ui::ParseMarkup(textFailDetail_->Text()).text;
    if (startApp_) startApp_->SetSpokenDescription(said);
    else ui::accessibility::Announce(*this, said);
  }
  // Enter retries.
  if (startApp_) SetFocus(startApp_);
}

void InstallUIMainWnd::ShowFailureDetail() {
  const install::FailureDetail detail = flow_ ? flow_->Failure() : install::FailureDetail{};
  if (textFailDetail_) textFailDetail_->SetText(install::FailureDetailText(detail, LanguageIndex()));
  if (detail.cause == install::FailureCause::None) return;
  const std::string value = install::FailureEventValue(detail);
  LOG(INFO) << " failure detail: " << value;
  session_->Telemetry().AddErrorEvent(false, false, "Download", "FailureDetail", "cause", value);
}

void InstallUIMainWnd::OnAdviceLink() {
  session_->Telemetry().AddUserLog("Download", "8-2.ClickInstallLink", RetryLabel().c_str(), false);
  if (flow_ && flow_->Failure().cause == install::FailureCause::SignatureInvalid) {
    const std::string page = ProductPage();
    LOG(INFO) << " signature refused: the advice link opens the product page" << (page.empty() ? " (none)" : "");
    if (!page.empty()) OpenUrl(page);
    return;
  }
  std::string url = flow_ ? flow_->UsedUrl() : std::string();
  if (url.empty() && configure_) {
    const ConfigureData data = configure_->snapshot();
    for (const std::string& candidate : data.candidateUrls) {
      const bool fits = data.downloaderType == 2                                 ? platform::IsCdnUrl(candidate)
                        : (data.downloaderType == 1 || data.downloaderType == 3) ? !platform::IsCdnUrl(candidate)
                                                                                 : false;
      if (fits) {
        url = candidate;
        break;
      }
    }
  }
  if (url.empty()) return;
  if (appendClickId_) {
    const std::string file = platform::ModulePath().filename().string();
    const size_t underscore = file.rfind('_');
    if (underscore != std::string::npos) {
      const size_t dot = file.rfind('.');
      const std::string clickId = dot != std::string::npos && dot > underscore
                                      ? file.substr(underscore + 1, dot - underscore - 1)
                                      : file.substr(underscore + 1);
      // An address that already carries a query gets the values appended to it.
      url += url.find('?') == std::string::npos ? "?" : "&";
      url += "rnclid=" + QueryEscape(clickId) + "&package=" + QueryEscape(file);
    }
  }
  LOG(INFO) << " Open Advice Url: " << url;
  OpenUrl(url);
}
