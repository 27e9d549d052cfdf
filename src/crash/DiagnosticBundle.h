#pragma once
// The diagnostic bundle that a restarted copy builds after a crash ("-dmp") or after
// the window closed ("-close"): the log (as a copy, the crashed run may still hold it)
// and the dumps, zipped with deflate under their bare names in the work folder, then
// uploaded; a bundle that was delivered is deleted, one that was not stays.
#include <string>

#include "platform/Clock.h"

namespace crash {

// Product id the log-upload service files the bundles under.
inline constexpr const char* LOG_UPLOAD_PRODUCT_ID = "VUZeruzozi2900";

// 0 when the archive was created (whatever the upload did), -1 when it could not be.
// logName is the log file's name and extension; extraFile an optional further file.
int BuildDiagnosticBundle(const std::string& logName, const std::string& catalogue, const std::string& extraFile,
                          const std::string& downloadUrl, bool isDump);

// The work folder of a download URL: the temporary folder, the URL's file stem (between
// its last "/" and the first "." after it) and "/"; empty when the URL has no "/" or no
// "." after it (the current folder is then used).
std::string BundleWorkFolder(const std::string& downloadUrl, const std::string& tempPath);

// The name the bundle is uploaded under: the log name up to its last "_", "_", the
// 17-digit local time and ".zip"; empty when the log name has no "_".
std::string BundleUploadName(const std::string& logName, const platform::LocalTime& now);

}  // namespace crash
