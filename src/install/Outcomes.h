#pragma once
// What each way a run can end means, written once: the "FlowError" label the flow
// sends, the failure cause (and with it the failure view's detail line), the message
// the window gets, the message box it shows, and whether the download attempts go on
// after it. The flow and the window both read this table.
#include <cstdint>
#include <span>

#include "engine/EngineCodes.h"
#include "install/DownloadInfo.h"
#include "install/FailureCause.h"
#include "install/InstallWindow.h"

namespace install {

// The window's message boxes for a failed run (its ShowMessageBox kinds).
inline constexpr int MSG_KIND_NONE = 0;
inline constexpr int MSG_KIND_TIMEOUT = 6;
inline constexpr int MSG_KIND_MD5 = 7;
inline constexpr int MSG_KIND_URL_FAILED = 8;
inline constexpr int MSG_KIND_NETWORK_DOWN = 9;
inline constexpr int MSG_KIND_INTERRUPTED = 10;
inline constexpr int MSG_KIND_NO_SPACE = 11;

enum class Outcome {
  NetworkDown,
  NoSpeed,
  SizeUnknown,
  TooManyRedirects,
  OpenFileFailed,
  NoThread,
  CdnFailed,
  SizeShort,
  FileInvalid,
  WebPage,
  EmptyFile,
  NoSpace,
  NoUrl,
  OtherDownloadFailure,
  Md5Wrong,  // the signature holds: the run goes on to the installer
  SignatureInvalid,
  DamagedDownload,  // MD5 wrong and therefore the signature too
  InstallTimeout,
  InstallFailed,
};

// After a failed download attempt: the next attempt, or the end of the attempts.
enum class AfterAttempt { Retry, Stop };

struct OutcomeRow {
  Outcome outcome;
  // The download result it stands for; 0 for the outcomes after the download.
  int result;
  // The label of the "FlowError" event, or none.
  const char* flowError;
  FailureCause cause;
  // The pipeline message that tells the window (0: the run goes on).
  unsigned message;
  int messageBox;
  AfterAttempt after;
};

// clang-format off
inline constexpr OutcomeRow OUTCOMES[] = {
  // outcome                        result                 label    cause                          message             box                     after
  {Outcome::NetworkDown,          EC_NETWORK_DOWN,       "DL010", FailureCause::NoNetwork,       WM_DOWNLOAD_FAILED, MSG_KIND_NETWORK_DOWN,  AfterAttempt::Retry},
  {Outcome::NoSpeed,              EC_NO_SPEED,           "DL011", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_INTERRUPTED,   AfterAttempt::Retry},
  {Outcome::SizeUnknown,          EC_GET_SIZE_FAILED,    "DL012", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Retry},
  {Outcome::TooManyRedirects,     EC_TOO_MANY_REDIRECTS, "DL022", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Retry},
  {Outcome::OpenFileFailed,       EC_OPEN_FILE_FAILED,   "DL027", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Retry},
  {Outcome::NoThread,             EC_NO_THREAD,          "DL028", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Retry},
  {Outcome::CdnFailed,            EC_CDN_FAILED,         "DL029", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_INTERRUPTED,   AfterAttempt::Retry},
  {Outcome::SizeShort,            EC_SIZE_SHORT,         "DL030", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Retry},
  {Outcome::FileInvalid,          EC_FILE_INVALID,       "DL031", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Retry},
  {Outcome::WebPage,              EC_WEB_PAGE,           WEB_PAGE_LABEL, FailureCause::WebPage,        WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Stop},
  {Outcome::EmptyFile,            EC_EMPTY_FILE,         EMPTY_FILE_LABEL, FailureCause::WebPage,        WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Stop},
  {Outcome::NoSpace,              EC_NO_SPACE,           "DL008", FailureCause::NoSpace,         WM_NO_SPACE,        MSG_KIND_NO_SPACE,      AfterAttempt::Stop},
  {Outcome::NoUrl,                EC_NO_URL,             "DL023", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Stop},
  // Any other result of the engine.
  {Outcome::OtherDownloadFailure, -1,                    "DL017", FailureCause::None,            WM_DOWNLOAD_FAILED, MSG_KIND_URL_FAILED,    AfterAttempt::Retry},
  {Outcome::Md5Wrong,             0,                     "DL013", FailureCause::None,            0,                  MSG_KIND_NONE,          AfterAttempt::Stop},
  {Outcome::SignatureInvalid,     0,                     "DL014", FailureCause::SignatureInvalid, WM_VERIFY_FAILED,  MSG_KIND_MD5,           AfterAttempt::Stop},
  {Outcome::DamagedDownload,      0,                     "DL015", FailureCause::DamagedDownload, WM_VERIFY_FAILED,   MSG_KIND_MD5,           AfterAttempt::Stop},
  {Outcome::InstallTimeout,       0,                     nullptr, FailureCause::None,            WM_INSTALL_TIMEOUT, MSG_KIND_TIMEOUT,       AfterAttempt::Stop},
  {Outcome::InstallFailed,        0,                     nullptr, FailureCause::None,            WM_INSTALL_FAILED,  MSG_KIND_NONE,          AfterAttempt::Stop},
};
// clang-format on

constexpr std::span<const OutcomeRow> Outcomes() { return OUTCOMES; }

constexpr const OutcomeRow& OutcomeOf(Outcome outcome) {
  for (const OutcomeRow& row : OUTCOMES)
    if (row.outcome == outcome) return row;
  return OUTCOMES[0];
}

// The row of a download result (a result no row names is the "other" row).
constexpr const OutcomeRow& OutcomeOfResult(int result) {
  for (const OutcomeRow& row : OUTCOMES)
    if (row.result == result && result > 0) return row;
  return OutcomeOf(Outcome::OtherDownloadFailure);
}

// After a failed attempt, by what the failure is known to be: a status that is the
// server's answer about this file (4xx, but for 408 and 429, which ask to come back),
// a certificate the system does not trust, and a proxy login the user declined or
// that was refused stay as they are for every further attempt.
constexpr AfterAttempt AfterCause(const FailureDetail& detail) {
  switch (detail.cause) {
    case FailureCause::HttpStatus:
      return IsFinalHttpStatus(detail.httpStatus) ? AfterAttempt::Stop : AfterAttempt::Retry;
    case FailureCause::CertificateUntrusted:
    case FailureCause::ProxyLoginRefused: return AfterAttempt::Stop;
    default: return AfterAttempt::Retry;
  }
}

// The box the window shows for a pipeline message and its wParam.
constexpr int MessageBoxFor(unsigned message, std::uintptr_t wParam) {
  if (message == WM_DOWNLOAD_FAILED) return OutcomeOfResult(static_cast<int>(wParam)).messageBox;
  for (const OutcomeRow& row : OUTCOMES)
    if (row.message == message) return row.messageBox;
  return MSG_KIND_NONE;
}

}  // namespace install
