#pragma once
#include <cstdint>
#include <string>
#include <utility>

// Why a run failed, as far as the program can tell: the failure view shows a detail
// line for it and the failure event carries it. Set by whoever first knows the cause
// (the requests, the download, the checks); None keeps the view as it always was.
namespace install {

enum class FailureCause {
  None,
  NoNetwork,             // no route, name not resolved, connection refused (no proxy in use)
  ProxyUnreachable,      // every proxy tried refused or dropped the connection
  ProxyLoginRefused,     // the proxy answered 407 to every login tried
  WebPage,               // an HTML page (or an empty file) where a file was expected
  HttpStatus,            // the server answered with an error status (in FailureDetail::httpStatus)
  NoSpace,               // not enough disk space for the download or the install
  SignatureInvalid,      // the installer's signature did not verify
  DamagedDownload,       // the MD5 was wrong and with it the signature: changed on the way
  CertificateUntrusted,  // the server's certificate did not verify against the system's roots
};

struct FailureDetail {
  FailureDetail() = default;
  FailureDetail(FailureCause why, long status = 0) : cause(why), httpStatus(status) {}  // NOLINT: {cause} reads well
  static FailureDetail NoSpaceIn(std::string where, std::int64_t bytes) {
    FailureDetail detail(FailureCause::NoSpace);
    detail.folder = std::move(where);
    detail.neededBytes = bytes;
    return detail;
  }

  FailureCause cause = FailureCause::None;
  long httpStatus = 0;  // with HttpStatus
  // With NoSpace: the folder that lacks the room and the bytes it would need (empty
  // and 0 where that is not known).
  std::string folder;
  std::int64_t neededBytes = 0;
};

}  // namespace install
