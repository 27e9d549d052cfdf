#pragma once
// An installer the user already has: a file with the installer's expected name in
// Setup's own folder (brought on a stick, or downloaded once before) stands in for the
// download when it is exactly the expected file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace install {

// The names a copy beside Setup may have: the name the download gets, then the file
// name of the download URL itself. Empty when the URL is not an installer's.
std::vector<std::string> LocalInstallerNames(const std::string& extraDownloadUrl, const std::string& version);

// Looks for one of `names` in `folder` (links are not followed). The first one found
// must have expectedSize bytes (when that is known, > 0), checked before anything is
// copied; it is then copied beside targetPath (never more than expectedSize bytes) and
// checked there, so what is checked is what runs: its MD5 must equal md5 or md5Extra
// (an empty expectation matches nothing) and its signature must verify. Then the copy replaces targetPath and the
// source's path is returned; otherwise nothing is left behind and "" is returned. Each step is logged.
std::string UseLocalInstaller(const std::string& folder, const std::vector<std::string>& names,
                              const std::string& targetPath, const std::string& md5, const std::string& md5Extra,
                              int64_t expectedSize,
                              const std::function<bool(const std::string& path)>& verifySignature);

}  // namespace install
