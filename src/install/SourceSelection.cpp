/*
 * Picks the download URL, keeps a failure counter per product in the settings store, and derives
 * the work folder and file names from the service's reply. The counter lives under the product's
 * uninstall key, so it outlasts the process. PrepareWorkFolder builds on WorkFolderName, and
 * DeleteDownloadedFiles rebuilds the same path from the same inputs instead of remembering it, so
 * a change to either naming rule also changes which files get deleted.
 */
#include "install/SourceSelection.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/CConfigure.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "platform/Strings.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::SettingsStore;

namespace install {

namespace {

// Decimal prefix of the text; anything else reads as 0.
long ReadCounter(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

std::string UninstallKey(const std::string& productName) {
  return "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productName;
}

bool isForbidCDN(const std::string& productName) {
  auto value = SettingsStore::ReadString(Hive::LocalMachine, UninstallKey(productName), REQUEST_COUNTER_VALUE);
  if (!value) return false;
  // The stored text need not end where the value ends.
  const std::string text = value->substr(0, value->find('\0'));
  // A counter of 3 still reads as allowed and 4 is the first that is forbidden; a missing value or
  // text without a leading number counts as allowed.
  return ReadCounter(text) > 3;
}

void IncreaseRequestCounter(const std::string& productName) {
  const std::string key = UninstallKey(productName);
  auto value = SettingsStore::ReadString(Hive::LocalMachine, key, REQUEST_COUNTER_VALUE);
  long next = 1;
  if (value) {
    const long current = ReadCounter(value->substr(0, value->find('\0')));
    // Unreadable, zero or negative text restarts the count at 1, while "3" becomes 4, the first
    // value isForbidCDN reports as true.
    next = current < 1 ? 1 : current + 1;
  }
  if (!SettingsStore::WriteString(Hive::LocalMachine, key, REQUEST_COUNTER_VALUE, std::to_string(next)))
    LOG(INFO) << " RequestTooMuchTimes not written";
}

std::string checkRemotePath(std::vector<std::string> candidates, const std::string& productName) {
  LOG(INFO) << " isForbidCDN: " << (isForbidCDN(productName) ? 1 : 0);
  // Order matters: the first URL that IsCdnUrl does not recognise wins, and an empty result means
  // that there was none.
  for (const std::string& url : candidates) {
    if (!platform::IsCdnUrl(url)) {
      LOG(INFO) << " UrlUsed: " << url;
      return url;
    }
  }
  LOG(INFO) << " checkRemotePath fail: " << -1;
  return {};
}

std::string WorkFolderName(const std::string& extraDownloadUrl, const std::string& productName) {
  // Both come from the update service's reply: each is reduced to one folder name.
  const size_t slash = extraDownloadUrl.rfind('/');
  if (slash != std::string::npos) {
    const size_t dot = extraDownloadUrl.find('.', slash);
    if (dot != std::string::npos)
      return platform::SafePathComponent(extraDownloadUrl.substr(slash + 1, dot - slash - 1));
  }
  return platform::SafePathComponent(productName);
}

bool PrepareWorkFolder(const std::string& extraDownloadUrl, const std::string& productName, std::string& folder) {
  const std::string temp = platform::TempPath();
  if (temp.empty()) return false;
  const std::string name = WorkFolderName(extraDownloadUrl, productName);
  // A name that climbs out of the temporary folder or names it itself is refused.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    LOG(INFO) << " work folder name refused: " << name;
    return false;
  }
  folder = temp + name + "/";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The error code of create_directories is not consulted; the state on disk decides, so a folder
  // that already exists is accepted. The trailing slash makes parent_path() the folder itself, and
  // a symbolic link in its place is refused because files would land wherever it points.
  if (fs::is_symlink(fs::path(folder).parent_path(), ec) || !fs::is_directory(folder, ec)) {
    LOG(INFO) << " work folder not created: " << folder;
    return false;
  }
  return true;
}

std::string InstallerFileName(const std::string& extraDownloadUrl, const std::string& versionOrStamp) {
  const size_t slash = extraDownloadUrl.rfind('/');
  std::string name = slash == std::string::npos ? extraDownloadUrl : extraDownloadUrl.substr(slash + 1);
  // Here the last dot ends the stem, unlike in WorkFolderName: "setup.1.exe" with version "2.0"
  // becomes "setup.1_2.0.exe".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  // The stem and the version come from the reply; the name stays one file name.
  return platform::SafePathComponent(name + "_" + versionOrStamp) + (EndsWithExe(extraDownloadUrl) ? ".exe" : ".apk");
}

bool InsideFolder(const std::string& path, const std::string& folder) {
  std::error_code ec;
  // Only the parent of path is resolved, so the file itself need not exist yet. The folder must
  // exist, since canonical() fails on a missing one. The comparison is for equality, so a file in
  // a subfolder is refused too.
  const fs::path parent = fs::weakly_canonical(fs::path(path).parent_path(), ec);
  if (ec) return false;
  const fs::path resolved = fs::canonical(folder, ec);
  if (!ec && parent == resolved) return true;
  LOG(INFO) << " path refused, not inside its folder: " << path << " (folder " << folder << ")";
  return false;
}

void DeleteDownloadedFiles(const std::string& extraDownloadUrl, const std::string& productName,
                           const std::string& version) {
  std::string folder;
  // This creates the folder when it is missing, in which case the removals below find nothing. The
  // version must be the one the file was named with, or the target is a different file.
  if (!PrepareWorkFolder(extraDownloadUrl, productName, folder)) return;
  const std::string target = folder + InstallerFileName(extraDownloadUrl, version);
  if (!InsideFolder(target, folder)) return;
  std::error_code ec;
  // With an error code, remove() does not throw, and a file that is absent does not keep the
  // others from being removed.
  for (const std::string& path : {target, target + ".xml", target + ".db"}) fs::remove(path, ec);
}

}  // namespace install
