// Checks on the window thread before the pipeline starts: the product must not run,
// the disks must have room, the install folder must be creatable; a pending rename in
// it is reported and the product's service is stopped.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "install/InstallFlow.h"
#include "install/InstallerRun.h"
#include "install/SourceSelection.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "platform/TelemetrySink.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::SettingsStore;

namespace install {

namespace {

// The path itself when it exists, else its nearest existing ancestor.
fs::path NearestExisting(fs::path path) {
  // Lets the disk queries work for a folder that is yet to be created: "/opt/a/b" with only "/opt"
  // present gives "/opt". The parent test ends the climb at the root, and a relative path that
  // runs out gives "/".
  std::error_code ec;
  path = path.lexically_normal();
  while (!path.empty() && !fs::exists(path, ec)) {
    const fs::path parent = path.parent_path();
    if (parent == path) break;
    path = parent;
  }
  return path.empty() ? fs::path("/") : path;
}

// Undoes the octal escapes of /proc/self/mountinfo ("\040" for a space).
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs three characters after the backslash; a shorter tail is copied as it stands. "\040" is
    // octal for 32, a space, and the index then skips the three digits.
    if (text[i] == '\\' && i + 3 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The folder that keeps `path` from being made: its nearest existing ancestor when that
// is a folder this user cannot write (a read-only home, another user's folder); empty
// when the cause is another one.
std::string UnwritableAncestor(const std::string& path) {
  const fs::path existing = NearestExisting(path);
  std::error_code ec;
  if (!fs::is_directory(existing, ec)) return {};
  if (::access(existing.c_str(), W_OK | X_OK) == 0) return {};
  return existing.string();
}

// Gives the first line without its line break, or "" when the file cannot be opened, so a disk
// without a "removable" entry is not taken for removable.
std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

std::string PathPastLimits(const std::string& path) {
  // PATH_MAX counts the terminating zero.
  if (path.size() > PATH_MAX - 1) return "longer than " + std::to_string(PATH_MAX - 1) + " bytes";
  for (const fs::path& part : fs::path(path))
    if (part.native().size() > NAME_MAX) return "a folder name longer than " + std::to_string(NAME_MAX) + " bytes";
  return {};
}

std::optional<uint64_t> FreeBytesAt(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(NearestExisting(path).c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users. The cast comes before the multiplication to
  // keep it in 64 bits: 2000000 blocks of 4096 bytes are 8192000000, more than 32 bits hold.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// Compares device numbers at the nearest existing folders. A failed stat gives false, which makes
// EnoughFreeSpace ask for the smaller amount.
bool SameFilesystem(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(NearestExisting(a).c_str(), &sa) != 0 || ::stat(NearestExisting(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

int GetDriveBusType(const std::string& deviceName) {
  // A name with a "/" could lead out of /sys/class/block, so it gets 0, the same answer as an
  // unknown bus.
  if (deviceName.empty() || deviceName.find('/') != std::string::npos) return 0;
  std::error_code ec;
  // The entry is a link; resolved, its path names the controllers the disk hangs on. USB is looked
  // for first, so a disk whose path also holds "/nvme" or "/ata" still counts as USB.
  const fs::path link = fs::canonical(fs::path("/sys/class/block") / deviceName, ec);
  if (ec) return 0;
  const std::string where = link.string();
  if (where.find("/usb") != std::string::npos) return 7;
  if (where.find("/nvme") != std::string::npos) return 17;
  if (where.find("/ata") != std::string::npos) return 11;
  return 0;
}

std::vector<std::string> FixedDriveRoots() {
  std::vector<std::string> roots;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options ... - fstype source superoptions
    std::istringstream fields(line);
    std::string id, parent, devno, root, mountPoint;
    fields >> id >> parent >> devno >> root >> mountPoint;
    // The number of optional fields before the dash varies, so the file system type and source are
    // found from the separator, not by position.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string fstype, source;
    tail >> fstype >> source;
    // Keeps mounts backed by a device node and drops the likes of proc and tmpfs.
    if (source.rfind("/dev/", 0) != 0) continue;
    // The whole disk of a partition: /sys/dev/block/<major:minor>/.. names it.
    std::error_code ec;
    fs::path dev = fs::canonical(fs::path("/sys/dev/block") / devno, ec);
    if (ec) continue;
    // The "removable" entry belongs to the whole disk, so a partition such as sda1 is swapped for
    // its parent sda before it is read.
    if (fs::exists(dev / "partition", ec)) dev = dev.parent_path();
    if (ReadSmallFile(dev / "removable") == "1") continue;
    // External USB disks often report themselves as not removable, so the bus is checked as well.
    if (GetDriveBusType(dev.filename().string()) == 7) continue;
    roots.push_back(Unescape(mountPoint));
  }
  return roots;
}

// A name in the settings wins over the built-in ones. An id known to neither gives "", on which
// StopProductService does nothing.
std::string ProductServiceName(int softwareId) {
  if (auto unit = SettingsStore::ReadString(Hive::LocalMachine, SERVICE_SETTINGS_KEY, std::to_string(softwareId)))
    return *unit;
  switch (softwareId) {
    case 6: return "QuillmarchWinAdService";
    case 105: return "QuillmarchDataRecoveryService";
    default: return {};
  }
}

bool InstallFlow::AppIsRunning() {
  const std::string processName = configure_.getProcessName();
  const std::optional<std::vector<platform::ProcessEntry>> processes = platform::ListOwnProcesses();
  if (!processes || processes->empty()) return false;
  for (const platform::ProcessEntry& p : *processes) {
    if (!processName.empty() && p.exeName == processName) {
      LOG(INFO) << p.exeName << "," << processName << "ID:" << p.pid;
      window_.ShowMessageBox(3);
      return false;
    }
  }
  return true;
}

int InstallFlow::EnoughFreeSpace(int64_t size, int64_t& needed) {
  if (size == 0) return 1;
  const std::string temp = platform::TempPath();
  if (const auto free = hooks_.freeBytes(temp); free && static_cast<int64_t>(*free) <= size) {
    needed = static_cast<int64_t>(*free);
    LOG(INFO) << " PC space not enough1: " << *free << "<=" << size;
    auto& telemetry = Telemetry();
    telemetry.AddUserLog("Other", "FlowError", "DL008", false);
    telemetry.AddUserLog("Other", "NoEnoughSpace", ("download_" + std::to_string(*free)).c_str(), false);
    return -1;
  }
  const std::string folder = window_.GetInstallFolder();
  const int64_t required = (SameFilesystem(folder, temp) ? 3 : 2) * size;
  if (const auto free = hooks_.freeBytes(folder); free && static_cast<int64_t>(*free) <= required) {
    needed = static_cast<int64_t>(*free);
    LOG(INFO) << " PC space not enough2: " << *free << "<=" << required;
    return -2;
  }
  return 1;
}

bool InstallFlow::IsFolderInUse(const std::string& folder) {
  const auto renames = SettingsStore::ReadMultiString(
      Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations");
  if (!renames) return false;
  // The closing separator keeps "/opt/app" from matching "/opt/app2/file". The text may stand
  // anywhere in an entry, not just at its start.
  const std::string inside = folder + "/";
  for (const std::string& entry : *renames) {
    if (entry.empty()) break;
    if (entry.find(inside) != std::string::npos) return true;
  }
  return false;
}

int InstallFlow::MoveToRoomiestDrive() {
  std::string best;
  uint64_t bestFree = 0;
  bool found = false;
  for (const std::string& root : hooks_.fixedDrives()) {
    const auto free = hooks_.freeBytes(root);
    // The first drive with a readable size is taken even at 0 bytes free; after that only a
    // strictly larger one replaces it, so a tie keeps the earlier drive.
    if (free && (!found || *free > bestFree)) {
      best = root;
      bestFree = *free;
      found = true;
    }
  }
  // No drive to move to: the path stays as the user left it.
  if (!found) return 1;
  // The folder keeps its place below its filesystem's mount point, on the roomier one.
  const std::string folder = window_.GetInstallFolder();
  std::string currentRoot = "/";
  for (const std::string& root : hooks_.fixedDrives()) {
    const bool contains = root == "/" || folder == root || folder.rfind(root + "/", 0) == 0;
    // The longest matching mount point wins: for "/data/apps/q" both "/" and "/data" contain the
    // folder, and "/data" is kept.
    if (contains && root.size() > currentRoot.size()) currentRoot = root;
  }
  // Continuing that example, the rest is "apps/q", and with "/mnt/big" as the roomiest drive the
  // new folder is "/mnt/big/apps/q".
  std::string rest = folder.substr(currentRoot == "/" ? 0 : currentRoot.size());
  if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  std::string moved = best;
  if (moved.empty() || moved.back() != '/') moved += '/';
  window_.SetInstallFolder(moved + rest);
  return 1;
}

int64_t InstallFlow::RequiredOnInstallDrive(int64_t size) const {
  return (SameFilesystem(window_.GetInstallFolder(), platform::TempPath()) ? 3 : 2) * size;
}

bool InstallFlow::InstallDriveTakesDownload(int64_t size) {
  const std::string folder = window_.GetInstallFolder();
  // The download then shares the install folder's filesystem: as for a temporary folder
  // on the same drive, three times the package.
  const int64_t required = 3 * size;
  const auto free = hooks_.freeBytes(folder);
  if (free && static_cast<int64_t>(*free) <= required) {
    LOG(INFO) << " install folder cannot take the download either: " << *free << "<=" << required;
    return false;
  }
  return true;
}

bool InstallFlow::PrepareInstallEnvironment() {
  auto& telemetry = Telemetry();
  RemovePrivateDownloadFolder();
  bool downloadBesideInstall = false;
  if (configure_.getState() == 2 && configure_.getSource() == Remote) {
    const int64_t size = configure_.getFileSize();
    int64_t needed = 0;
    int space = EnoughFreeSpace(size, needed);
    if (space == -2) {
      MoveToRoomiestDrive();
      space = EnoughFreeSpace(size, needed);
      if (space == -2) {
        telemetry.AddUserLog("Other", "FlowError", "DL008", false);
        telemetry.AddUserLog("Other", "NoEnoughSpace", ("install_" + std::to_string(needed)).c_str(), false);
      }
    }
    // The temporary folder is too small, but the install folder's filesystem has room
    // for the download and the product: the download goes there.
    if (space == -1 && InstallDriveTakesDownload(size)) {
      LOG(INFO) << " temporary folder too small, the download goes to the install folder's filesystem";
      downloadBesideInstall = true;
      space = 1;
    }
    if (space != 1) {
      // Both ways the install folder is the one to change: it names it and what it needs.
      const std::string folder = window_.GetInstallFolder();
      const int64_t required = space == -1 ? 3 * size : RequiredOnInstallDrive(size);
      NoteFailure(FailureDetail::NoSpaceIn(folder, required));
      window_.PostPipelineMessage(WM_NO_SPACE, 0);
      return false;
    }
  }
  const std::string folder = window_.GetInstallFolder();
  if (const std::string why = PathPastLimits(folder); !why.empty()) {
    // Said, never cut: a shorter path would be a folder the user did not choose.
    LOG(INFO) << " install folder refused, " << why << ": " << folder.size() << " bytes";
    telemetry.AddUserLog("Other", "FlowError", "DL009", false);
    window_.ShowMessageBox(BOX_PATH_TOO_LONG);
    return false;
  }
  std::error_code ec;
  // A quote cannot travel inside the installer's quoted folder switch.
  if (!UnquotableFolder(folder) && !folder.empty()) CreateInstallFolder(folder);
  if (UnquotableFolder(folder) || folder.empty() || !fs::is_directory(folder, ec)) {
    telemetry.AddUserLog("Other", "FlowError", "DL009", false);
    // A folder the user cannot write is named: "invalid path" would not say what to change.
    const std::string blocked = UnquotableFolder(folder) || folder.empty() ? std::string() : UnwritableAncestor(folder);
    if (blocked.empty()) {
      window_.ShowMessageBox(4);
    } else {
      LOG(INFO) << " install folder cannot be made, not writable: " << blocked;
      window_.ShowFolderMessageBox(BOX_FOLDER_NOT_WRITABLE, blocked);
    }
    RemoveCreatedInstallFolder();
    return false;
  }
  // An installer is downloaded into the private work folder: without one nothing can be
  // downloaded, and the cause would otherwise show as a failed connection.
  if (EndsWithExe(Label("Extra_download_url")) && platform::TempPath().empty()) {
    const std::string wanted = platform::TempPathWanted().string();
    const std::string blocked = UnwritableAncestor(wanted);
    LOG(INFO) << " no work folder: " << wanted << " cannot be made"
              << (blocked.empty() ? " (refused, see above)" : ", not writable: " + blocked);
    window_.ShowFolderMessageBox(BOX_FOLDER_NOT_WRITABLE, blocked.empty() ? wanted : blocked);
    RemoveCreatedInstallFolder();
    return false;
  }
  if (downloadBesideInstall && EndsWithExe(Label("Extra_download_url")) && !MakePrivateDownloadFolder(folder)) {
    NoteFailure(FailureDetail::NoSpaceIn(platform::TempPath(), configure_.getFileSize()));
    window_.PostPipelineMessage(WM_NO_SPACE, 0);
    RemoveCreatedInstallFolder();
    return false;
  }
  telemetry.AddErrorEvent(false, false, "Download", "DownloadEnvReady", "", "");
  if (IsFolderInUse(folder)) telemetry.AddUserLog("Other", "ProcessNeedRestartSign", "", false);
  std::string downloadFolder, productName;
  PrepareDownloadFolder(downloadFolder, productName);
  window_.SelectPages(1, 1);
  return true;
}

void InstallFlow::CreateInstallFolder(const std::string& folder) {
  // The outermost folder that this run makes: a cancel before the installer runs takes
  // away what it made and nothing that was there before.
  fs::path path = fs::path(folder).lexically_normal();
  if (!path.empty() && path.filename().empty()) path = path.parent_path();
  fs::path outermost;
  std::error_code ec;
  for (fs::path p = path; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    outermost = p;
    if (p.parent_path() == p) break;
  }
  fs::create_directories(path, ec);
  std::lock_guard lock(mutex_);
  createdInstallFolder_ = outermost.empty() ? std::string() : path.string();
  createdInstallRoot_ = outermost.string();
}

void InstallFlow::RemoveCreatedInstallFolder() {
  std::string folder, root;
  {
    std::lock_guard lock(mutex_);
    folder.swap(createdInstallFolder_);
    root.swap(createdInstallRoot_);
  }
  if (folder.empty() || root.empty()) return;
  // rmdir takes away empty folders only: one that holds anything stays, with its parents.
  for (fs::path p = folder;; p = p.parent_path()) {
    if (::rmdir(p.c_str()) != 0) {
      if (errno != ENOENT) {
        LOG(INFO) << " install folder kept, not empty: " << p.string();
        return;
      }
    } else {
      LOG(INFO) << " empty install folder made by this run removed: " << p.string();
    }
    if (p == root || p.parent_path() == p) return;
  }
}

bool InstallFlow::MakePrivateDownloadFolder(const std::string& installFolder) {
  std::string pattern = installFolder;
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/" + std::string(PRIVATE_DOWNLOAD_PREFIX) + "XXXXXX";
  // mkdtemp makes it with mode 0700, under a name no one else can have taken.
  if (::mkdtemp(pattern.data()) == nullptr) {
    LOG(INFO) << " private download folder not made in " << installFolder << ": " << std::strerror(errno);
    return false;
  }
  LOG(INFO) << " private download folder: " << pattern;
  std::lock_guard lock(mutex_);
  privateDownloadFolder_ = pattern;
  return true;
}

std::string InstallFlow::PrivateDownloadFolder() const {
  std::lock_guard lock(mutex_);
  return privateDownloadFolder_;
}

void InstallFlow::RemovePrivateDownloadFolder() {
  std::string folder;
  {
    std::lock_guard lock(mutex_);
    folder.swap(privateDownloadFolder_);
  }
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) LOG(INFO) << " private download folder not removed: " << folder << ": " << ec.message();
  else LOG(INFO) << " private download folder removed: " << folder;
}

void InstallFlow::StopProductService() {
  const std::string unit = ProductServiceName(configure_.snapshot().softwareId);
  if (unit.empty()) return;
  // "is-active" answers 0 only for a running unit.
  if (hooks_.runCommand({"systemctl", "is-active", "--quiet", "--", unit}) != 0) return;
  if (hooks_.runCommand({"systemctl", "stop", "--no-block", "--", unit}) != 0) return;
  auto& clock = session_->Clock();
  const int64_t start = clock.TickMs();
  while (clock.TickMs() - start < SERVICE_STOP_LIMIT_MS) {
    if (hooks_.runCommand({"systemctl", "is-active", "--quiet", "--", unit}) != 0) return;
    clock.SleepMs(1000);
  }
  LOG(INFO) << " service still running after " << SERVICE_STOP_LIMIT_MS << " ms: " << unit;
}

}  // namespace install
