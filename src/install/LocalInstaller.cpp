#include "install/LocalInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "config/CConfigure.h"
#include "engine/DownLoadImpl.h"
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
  const std::string urlName = extraDownloadUrl.substr(extraDownloadUrl.rfind('/') + 1);
  // Only a plain file name: the URL comes from the reply.
  if (urlName.size() > 4 && platform::SafePathComponent(urlName) == urlName && urlName != names.front())
    names.push_back(urlName);
  return names;
}

namespace {

// Copies source into a new file at path, at most limit bytes (a file that grows past it
// while it is read is not copied); false (nothing left at path) on any failure.
bool CopyFile(FILE* source, const std::string& path, int64_t limit) {
  return engine_files::ReplaceFile(path, [source, limit](FILE* out) {
    std::vector<char> block(1 << 20);
    int64_t copied = 0;
    for (;;) {
      const size_t n = std::fread(block.data(), 1, block.size(), source);
      copied += static_cast<int64_t>(n);
      if (limit > 0 && copied > limit) return false;
      if (n > 0 && std::fwrite(block.data(), 1, n, out) != n) return false;
      if (n < block.size()) return std::ferror(source) == 0;
    }
  });
}

}  // namespace

std::string UseLocalInstaller(const std::string& folder, const std::vector<std::string>& names,
                              const std::string& targetPath, const std::string& md5, const std::string& md5Extra,
                              int64_t expectedSize,
                              const std::function<bool(const std::string& path)>& verifySignature) {
  for (const std::string& name : names) {
    const std::string source = (fs::path(folder) / name).string();
    std::unique_ptr<FILE, decltype(&std::fclose)> in(engine_files::OpenForReading(source), &std::fclose);
    if (!in) continue;
    if (md5.empty() && md5Extra.empty()) {
      LOG(INFO) << " local installer not used, no digest to check it against: " << source;
      return {};
    }
    // Its size first, in place: a file of another size is not the installer, and a huge
    // (or sparse) one is never copied.
    struct stat info {};
    if (::fstat(fileno(in.get()), &info) != 0 || (expectedSize > 0 && info.st_size != expectedSize)) {
      LOG(INFO) << " local installer not used, its size " << static_cast<int64_t>(info.st_size)
                << " is not the expected " << expectedSize << ": " << source;
      return {};
    }
    const std::string copy = targetPath + ".local";
    std::error_code ec;
    if (!CopyFile(in.get(), copy, expectedSize)) {
      LOG(INFO) << " local installer not used, it could not be copied: " << source;
      fs::remove(copy, ec);
      return {};
    }
    const std::string digest = CDownLoadImpl::fileMd5(copy);
    if (digest != md5 && digest != md5Extra) {
      LOG(INFO) << " local installer not used, its MD5 " << digest << " is not the expected one: " << source;
      fs::remove(copy, ec);
      return {};
    }
    if (!verifySignature(copy)) {
      LOG(INFO) << " local installer not used, its signature is not valid: " << source;
      fs::remove(copy, ec);
      return {};
    }
    if (::rename(copy.c_str(), targetPath.c_str()) != 0) {
      LOG(INFO) << " local installer not used, it could not be put in place: " << targetPath;
      fs::remove(copy, ec);
      return {};
    }
    LOG(INFO) << " local installer used instead of a download: " << source;
    return source;
  }
  return {};
}

}  // namespace install
