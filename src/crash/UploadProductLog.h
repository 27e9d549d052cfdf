#pragma once
// Sends one local file (the diagnostic bundle) to the log-upload service as a
// multipart form: "file", "product_id", "version" and, when given, "catalogue".
// Blocks the calling thread for the whole transfer.
#include <string>

#include <memory>

#include "platform/Clock.h"
#include "platform/Session.h"

namespace crash {

// 0: the service answered 200. -1: localPath is shorter than 5 bytes (nothing sent).
// -2: no transfer handle. -3: the transfer failed or the service answered otherwise.
// An empty uploadName becomes "NoName_<17-digit local time><extension of localPath>".
// The upload goes through session (its proxies and certificate store; empty: the
// program's session).
int UploadProductLog(const std::string& localPath, const std::string& uploadName, const std::string& productId,
                     const std::string& version, const std::string& catalogue,
                     std::shared_ptr<platform::Session> session = {});

// "NoName_yyyyMMddhhmmssmmm" and the file's extension (".tmp" when it has none).
std::string GeneratedUploadName(const std::string& localPath, const platform::LocalTime& now);

}  // namespace crash
