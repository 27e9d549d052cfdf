#pragma once
// Failure reports to the alert service: one synchronous form post per failure.
#include <memory>
#include <string>

#include "platform/Session.h"

namespace install {

enum class FailureKind {
  TooManyRedirects,  // download result 13
  Md5Wrong,          // "DL013": digest wrong, signature valid
  SignatureInvalid,  // "DL014": digest right, signature invalid
  Md5AndSignature,   // "DL015": both wrong
};

// Form-encodes a value: everything but letters, digits and "-._~" becomes %XX, so a
// "&" or "=" inside a URL cannot start another field.
std::string FormEncode(const std::string& value);

// "pid=..&type=2&exception_code=..&other=<query URL>,<used URL>"; configSource is
// appended to the code of the verification reports ("MD5_Check_Fail_Cfg2").
std::string FailureReportBody(FailureKind kind, int pid, int configSource, const std::string& queryUrl,
                              const std::string& usedUrl);

// "/api/exception/send" of the alert service (of its test twin with TestEnv).
std::string FailureReportEndpoint(bool testEnv);

// Posts the report through session (empty: the program's) and logs the answer; returns
// the transfer's result code.
int SendFailureReport(FailureKind kind, int pid, int configSource, const std::string& queryUrl,
                      const std::string& usedUrl, bool testEnv, std::shared_ptr<platform::Session> session = {});

}  // namespace install
