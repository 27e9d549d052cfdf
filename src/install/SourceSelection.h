#pragma once
// Where the installer comes from and where it goes: the choice among the configured
// URLs, the persistent CDN failure counter, and the names of the work folder and of
// the downloaded file.
#include <string>
#include <vector>

namespace install {

// Key of the product's uninstall entry that holds the CDN failure counter.
std::string UninstallKey(const std::string& productName);
inline constexpr const char* REQUEST_COUNTER_VALUE = "RequestTooMuchTimes";

// True when the CDN failure counter of the product reads more than 3.
bool isForbidCDN(const std::string& productName);
// Adds one failure to the counter (missing or below 1 counts as 0).
void IncreaseRequestCounter(const std::string& productName);
// The first candidate that is not a CDN URL, or "" (both logged).
std::string checkRemotePath(std::vector<std::string> candidates, const std::string& productName);

// File stem of the URL's last path part (up to its first "."), else the product name.
std::string WorkFolderName(const std::string& extraDownloadUrl, const std::string& productName);
// "<temp>/<WorkFolderName>/", created with its parents; false when it cannot be made.
bool PrepareWorkFolder(const std::string& extraDownloadUrl, const std::string& productName, std::string& folder);
// "<stem>_<version or stamp>.exe" (".apk" when the URL is not an installer's).
std::string InstallerFileName(const std::string& extraDownloadUrl, const std::string& versionOrStamp);
// True when path, once its folder's links and dots are resolved, lies directly in
// folder (resolved the same way). Logged when it does not.
bool InsideFolder(const std::string& path, const std::string& folder);
// Deletes the installer, its task-info file and its companion record from the work folder.
void DeleteDownloadedFiles(const std::string& extraDownloadUrl, const std::string& productName,
                           const std::string& version);

}  // namespace install
