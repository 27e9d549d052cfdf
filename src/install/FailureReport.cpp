#include "install/FailureReport.h"

#include <curl/curl.h>

#include "engine/CLibcurlTool.h"
#include "platform/Endpoints.h"
#include "platform/Logging.h"

namespace install {

std::string FormEncode(const std::string& value) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so that bytes above 127 give a valid HEX index. A slash, 0x2F, splits into 2 and 15
  // and becomes "%2F"; UTF-8 text is encoded byte by byte.
  for (const unsigned char c : value) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The comma between the URLs is left bare, while one inside a URL becomes "%2C", so the two can be
// told apart.
std::string FailureReportBody(FailureKind kind, int pid, int configSource, const std::string& queryUrl,
                              const std::string& usedUrl) {
  std::string code;
  switch (kind) {
    case FailureKind::TooManyRedirects: code = "Url_Too_Many_Redirects"; break;
    case FailureKind::Md5Wrong: code = "MD5_Check_Fail_Cfg"; break;
    case FailureKind::SignatureInvalid: code = "Hash_Check_Fail_Cfg"; break;
    case FailureKind::Md5AndSignature: code = "MD5_Hash_Check_Fail_Cfg"; break;
  }
  // Md5Wrong with configSource 3 gives "MD5_Check_Fail_Cfg3"; the redirect code carries no number.
  if (kind != FailureKind::TooManyRedirects) code += std::to_string(configSource);
  // Built without a fixed buffer, so long URLs are never cut.
  return "pid=" + std::to_string(pid) + "&type=2&exception_code=" + code + "&other=" + FormEncode(queryUrl) + "," +
         FormEncode(usedUrl);
}

std::string FailureReportEndpoint(bool testEnv) {
  return platform::Endpoint(testEnv ? "alert_service_test" : "alert_service");
}

int SendFailureReport(FailureKind kind, int pid, int configSource, const std::string& queryUrl,
                      const std::string& usedUrl, bool testEnv, std::shared_ptr<platform::Session> session) {
  const std::string body = FailureReportBody(kind, pid, configSource, queryUrl, usedUrl);
  std::string response;
  int code;
  {
    TransferOptions options;
    options.session = std::move(session);
    CLibcurlTool tool(curl_easy_init(), options);
    code = tool.HttpPost(FailureReportEndpoint(testEnv), body, response);
  }
  LOG(INFO) << (kind == FailureKind::TooManyRedirects ? " Send error report1, response is "
                                                      : " Send error report2, response is ")
            << response << ", return " << code;
  return code;
}

}  // namespace install
