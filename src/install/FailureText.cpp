#include "install/FailureText.h"

#include "config/Language.h"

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

std::string FailureDetailText(const FailureDetail& detail, int languageIndex) {
  const std::string key = FailureTextKey(detail.cause);
  if (key.empty()) return {};
  std::string text = language::GetLanguageText(FAILURE_DETAIL_SECTION, key, languageIndex);
  if (detail.cause == FailureCause::HttpStatus) {
    const std::string placeholder = STATUS_PLACEHOLDER;
    if (const size_t at = text.find(placeholder); at != std::string::npos)
      text.replace(at, placeholder.size(), std::to_string(detail.httpStatus));
  }
  return text;
}

std::string FailureEventValue(const FailureDetail& detail) {
  std::string value = FailureTextKey(detail.cause);
  if (detail.cause == FailureCause::HttpStatus) value += "_" + std::to_string(detail.httpStatus);
  return value;
}

}  // namespace install
