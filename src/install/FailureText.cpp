#include "install/FailureText.h"

#include "config/Language.h"
#include "config/NumberText.h"

namespace install {

std::string FailureTextKey(FailureCause cause) {
  switch (cause) {
    case FailureCause::None: return {};
    case FailureCause::NoNetwork: return "no_network";
    case FailureCause::ProxyUnreachable: return "proxy_unreachable";
    case FailureCause::ProxyLoginRefused: return "proxy_login_refused";
    case FailureCause::WebPage: return "web_page";
    case FailureCause::HttpStatus: return "http_status";
    case FailureCause::NoSpace: return "no_space";
    case FailureCause::SignatureInvalid: return "signature_invalid";
    case FailureCause::DamagedDownload: return "damaged_download";
    case FailureCause::CertificateUntrusted: return "certificate_untrusted";
  }
  return {};
}

namespace {

void Fill(std::string& text, const std::string& placeholder, const std::string& value) {
  if (const size_t at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string FailureDetailText(const FailureDetail& detail, int languageIndex) {
  std::string key = FailureTextKey(detail.cause);
  if (key.empty()) return {};
  const bool folderKnown = detail.cause == FailureCause::NoSpace && !detail.folder.empty();
  if (folderKnown) key = NO_SPACE_FOLDER_KEY;
  std::string text = language::GetLanguageText(FAILURE_DETAIL_SECTION, key, languageIndex);
  if (detail.cause == FailureCause::HttpStatus) Fill(text, STATUS_PLACEHOLDER, std::to_string(detail.httpStatus));
  if (folderKnown) {
    // The size first: a folder name may itself hold the size's placeholder.
    Fill(text, SIZE_PLACEHOLDER, FormatByteSize(detail.neededBytes, DecimalSeparatorOf(languageIndex)));
    Fill(text, FOLDER_PLACEHOLDER, detail.folder);
  }
  return text;
}

std::string FailureEventValue(const FailureDetail& detail) {
  std::string value = FailureTextKey(detail.cause);
  if (detail.cause == FailureCause::HttpStatus) value += "_" + std::to_string(detail.httpStatus);
  return value;
}

}  // namespace install
