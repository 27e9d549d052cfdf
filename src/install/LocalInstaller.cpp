#include "install/LocalInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "config/CConfigure.h"
#include "engine/SafeFiles.h"
#include "install/SourceSelection.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

namespace fs = std::filesystem;

namespace install {

std::vector<std::string> LocalInstallerNames(const std::string& extraDownloadUrl, const std::string& version) {
  if (!EndsWithExe(extraDownloadUrl)) return {};
  std::vector<std::string> names{InstallerFileName(extraDownloadUrl, version)};
  // Without a "/" rfind gives npos, and adding 1 wraps to 0, so the whole string is the name. The
  // length test below drops a bare ".exe".
  const std::string urlName = extraDownloadUrl.substr(extraDownloadUrl.rfind('/') + 1);
  // Only a plain file name: the URL comes from the reply.
  if (urlName.size() > 4 && platform::SafePathComponent(urlName) == urlName && urlName != names.front())
    names.push_back(urlName);
  return names;
}

namespace {

// The copy being written: a file without a name in the target's folder where the file
// system allows it (a refused copy never shows there, not even after a crash), else a
// new file of our own under the name it is kept as.
class PendingCopy {
 public:
  explicit PendingCopy(std::string keptPath) : keptPath_(std::move(keptPath)) {
    const fs::path folder = fs::path(keptPath_).parent_path();
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ >= 0) return;
    // A leftover under that name (ours, from a killed run) goes first; O_EXCL then
    // guarantees the file written is our own.
    ::unlink(keptPath_.c_str());
    fd_ = ::open(keptPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    named_ = fd_ >= 0;
  }
  ~PendingCopy() {
    if (fd_ >= 0) ::close(fd_);
    if (named_) ::unlink(keptPath_.c_str());
  }
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  bool opened() const { return fd_ >= 0; }
  bool write(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Flushed to disk and given its name; the destructor removes it unless released.
  bool name() {
    if (::fsync(fd_) != 0) return false;
    if (named_) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    ::unlink(keptPath_.c_str());
    named_ = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, keptPath_.c_str(), AT_SYMLINK_FOLLOW) == 0;
    return named_;
  }
  // Moves the named copy to path; it is no longer ours to remove.
  bool moveTo(const std::string& path) {
    if (!named_ || ::rename(keptPath_.c_str(), path.c_str()) != 0) return false;
    named_ = false;
    return true;
  }

 private:
  std::string keptPath_;
  int fd_ = -1;
  bool named_ = false;
};

}  // namespace

LocalInstallerUse UseLocalInstaller(const std::string& folder, const std::vector<std::string>& names,
                                    const std::string& targetPath, const LocalInstallerExpectation& expected,
                                    const LocalSignatureCheck& verifySignature) {
  LocalInstallerUse use;
  for (const std::string& name : names) {
    const std::string source = (fs::path(folder) / name).string();
    std::unique_ptr<FILE, decltype(&std::fclose)> in(engine_files::OpenForReading(source), &std::fclose);
    if (!in) continue;
    if (expected.md5.empty() && expected.md5Extra.empty()) {
      LOG(INFO) << " local installer not used, no digest to check it against: " << source;
      return use;
    }
    // Its size first, in place: a file of another size is not the installer, and a huge
    // (or sparse) one is never read.
    struct stat info {};
    if (::fstat(fileno(in.get()), &info) != 0 || (expected.size > 0 && info.st_size != expected.size)) {
      LOG(INFO) << " local installer not used, its size " << static_cast<int64_t>(info.st_size)
                << " is not the expected " << expected.size << ": " << source;
      return use;
    }
    const std::string copyPath = targetPath + ".local";
    PendingCopy copy(copyPath);
    if (!copy.opened()) {
      LOG(INFO) << " local installer not used, no copy can be made beside " << targetPath;
      return use;
    }
    // One read: the digests and the copy come from the same blocks.
    const std::optional<DownloadDigests::Result> digests =
        DownloadDigests::ReadOnce(fileno(in.get()), static_cast<int64_t>(info.st_size), !expected.sha256.empty(),
                                  [&](const char* data, size_t size) {
                                    use.bytesRead += static_cast<int64_t>(size);
                                    return copy.write(data, size);
                                  });
    if (!digests) {
      LOG(INFO) << " local installer not used, it could not be read and copied whole: " << source;
      return use;
    }
    if (digests->md5 != expected.md5 && digests->md5 != expected.md5Extra) {
      LOG(INFO) << " local installer not used, its MD5 " << digests->md5 << " is not the expected one: " << source;
      return use;
    }
    // The configuration's SHA-256, when it names one, decides too.
    if (!expected.sha256.empty() && digests->sha256 != expected.sha256) {
      LOG(INFO) << " local installer not used, its SHA-256 is not the expected " << expected.sha256 << ": " << source;
      return use;
    }
    if (!copy.name()) {
      LOG(INFO) << " local installer not used, its copy could not be kept: " << copyPath;
      return use;
    }
    if (!verifySignature(copyPath, digests->signature.get())) {
      LOG(INFO) << " local installer not used, its signature is not valid: " << source;
      return use;
    }
    if (!copy.moveTo(targetPath)) {
      LOG(INFO) << " local installer not used, it could not be put in place: " << targetPath;
      return use;
    }
    LOG(INFO) << " local installer used instead of a download: " << source;
    use.source = source;
    use.digests = *digests;
    return use;
  }
  return use;
}

}  // namespace install
