/*
 * Packs a copy of the log, the dumps and an optional extra file into a zip in the work folder,
 * then uploads it. BuildDiagnosticBundle reduces the log name to a bare name, derives the folder
 * from the download URL, copies the log, fills the archive through ZipWriter, closes it and hands
 * it to UploadProductLog. The folders are searched for dumps only when no dump bears the log's own
 * name. The original log and the dumps are left in place whatever the upload returns.
 */
#include "crash/DiagnosticBundle.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "crash/SafeText.h"
#include "crash/UploadProductLog.h"
#include "platform/Logging.h"
#include "platform/Paths.h"

namespace crash {
namespace fs = std::filesystem;

namespace {

// Zero padding gives 4+2+2+2+2+2+3 = 17 digits, so millisecond 7 is written 007 and names sort by
// time.
std::string Stamp(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4d%.2d%.2d%.2d%.2d%.2d%.3d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  return buf;
}

// symlink_status does not follow links, so a symbolic link gives false even when it points at a
// regular file. A missing path or an error gives false too.
bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The dumps of earlier crashes that lie in the work folder.
std::vector<fs::path> DumpsIn(const std::string& folder) {
  std::vector<fs::path> dumps;
  std::error_code ec;
  // A folder that cannot be opened, or an error while stepping, ends the loop, and the dumps found
  // so far are returned.
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0 && IsRegularFile(it->path()))
      dumps.push_back(it->path());
  }
  return dumps;
}

// Dumps of crashes that came before the run had a log: the crash handler names them
// "<downloader id>_<file version>_<17-digit time>.dmp" in the temporary folder itself.
std::vector<fs::path> EarlyDumpsIn(const std::string& tempPath) {
  const std::string middle = std::string("_") + SETUP_FILE_VERSION + "_";
  auto digits = [](const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  std::vector<fs::path> dumps;
  for (const fs::path& dump : DumpsIn(tempPath)) {
    const std::string name = dump.filename().string();
    const size_t at = name.find(middle);
    const size_t stamp = at + middle.size();
    if (at != std::string::npos && digits(name, 0, at) && name.size() == stamp + 17 + 4 &&
        digits(name, stamp, stamp + 17))
      dumps.push_back(dump);
  }
  return dumps;
}

// libzip writes no file for an archive without entries; the bundle is still sent then
// (its catalogue alone tells the service what happened), so the empty archive is
// written by hand: just the end-of-central-directory record.
bool WriteEmptyZip(const std::string& path) {
  static const unsigned char eocd[22] = {'P', 'K', 5, 6};
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, eocd, sizeof eocd);
  // close comes first in the expression so that the descriptor is closed even after a failed
  // write; an error from close also counts as failure.
  return ::close(fd) == 0 && ok;
}

// Owns the libzip handle. Until Close succeeds the destructor discards the archive, so an early
// return writes nothing. Add and Close need Opened() to be true.
class ZipWriter {
 public:
  explicit ZipWriter(const std::string& path) {
    int error = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip_) LOG(INFO) << " bundle archive cannot be created: " << path << ", libzip error " << error;
  }
  ~ZipWriter() {
    if (zip_) zip_discard(zip_);
  }
  bool Opened() const { return zip_ != nullptr; }
  int Entries() const { return entries_; }

  void Add(const fs::path& file, const std::string& name) {
    // libzip reads the file's content only in zip_close, so the file must stay in place until
    // Close returns.
    zip_source_t* source = zip_source_file(zip_, file.c_str(), 0, -1);  // -1: to the end
    // A second file of the same name replaces the first entry. This happens when the work folder
    // is the temporary folder itself and both dump searches find the same file; entries_ then
    // counts it twice, which does not matter for the test against zero.
    zip_int64_t index = source ? zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      // zip_file_add takes over the source only on success, so a refused one is still ours to
      // free.
      if (source) zip_source_free(source);
      LOG(INFO) << " bundle entry not added: " << name << ", " << zip_strerror(zip_);
      return;
    }
    zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    ++entries_;
  }

  bool Close() {
    int rc = zip_close(zip_);
    // After a failed zip_close the handle is still valid: it supplies the error text here and is
    // discarded by the destructor.
    if (rc != 0) {
      LOG(INFO) << " bundle archive cannot be written: " << zip_strerror(zip_);
      return false;
    }
    // zip_close has freed the handle; clearing it keeps the destructor from touching it again.
    zip_ = nullptr;
    return true;
  }

 private:
  zip_t* zip_ = nullptr;
  int entries_ = 0;
};

}  // namespace

std::string BundleWorkFolder(const std::string& downloadUrl, const std::string& tempPath) {
  auto slash = downloadUrl.rfind('/');
  if (slash == std::string::npos) return {};
  // The search starts at the last slash, so dots in the host name do not count.
  // "host/app/tool.v2.exe" with "/tmp" gives "/tmp/tool/".
  auto dot = downloadUrl.find('.', slash);
  if (dot == std::string::npos) return {};
  std::string folder = tempPath;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string stem = downloadUrl.substr(slash + 1, dot - slash - 1);
  if (!stem.empty()) folder += stem + "/";
  return folder;
}

std::string BundleUploadName(const std::string& logName, const platform::LocalTime& now) {
  auto underscore = logName.rfind('_');
  if (underscore == std::string::npos) return {};
  // "app_1.2_77.log" becomes "app_1.2_", the new 17 digits and ".zip".
  return logName.substr(0, underscore) + "_" + Stamp(now) + ".zip";
}

int BuildDiagnosticBundle(const std::string& logNameArg, const std::string& catalogue, const std::string& extraFile,
                          const std::string& downloadUrl, bool isDump) {
  // The name comes from a command line: only a bare file name may name files here.
  const std::string logName = fs::path(logNameArg).filename().string();
  if (logName != logNameArg) LOG(INFO) << " bundle log name reduced to its file name: " << logNameArg;

  const std::string tempPath = platform::TempPath();
  if (tempPath.empty()) return -1;  // refused (logged there): nowhere safe to pack
  const std::string workFolder = BundleWorkFolder(downloadUrl, tempPath);
  const std::string logPath = workFolder + logName;
  const std::string logCopy = logPath + "_copy.log";
  std::error_code ec;
  // With an empty name logPath would be the folder itself, so that is tested first. A failed copy
  // is logged and the bundle goes on without the log.
  bool copied = !logName.empty() && IsRegularFile(logPath) &&
                fs::copy_file(logPath, logCopy, fs::copy_options::overwrite_existing, ec);
  if (!copied) LOG(INFO) << " bundle log copy failed: " << logPath;
  const std::string dumpCandidate = logPath + ".dmp";

  const std::string archive = workFolder + Stamp(platform::LocalNow()) + ".zip";
  ZipWriter zip(archive);
  if (!zip.Opened()) return -1;
  if (copied) zip.Add(logCopy, logName);
  if (isDump) {
    if (!logName.empty() && IsRegularFile(dumpCandidate)) {
      zip.Add(dumpCandidate, logName + ".dmp");
    } else {
      for (const fs::path& dump : DumpsIn(workFolder)) zip.Add(dump, dump.filename().string());
      // A crash before the log path was known left its dump in the temporary folder.
      for (const fs::path& dump : EarlyDumpsIn(tempPath)) zip.Add(dump, dump.filename().string());
    }
  }
  if (!extraFile.empty() && IsRegularFile(extraFile)) zip.Add(extraFile, fs::path(extraFile).filename().string());
  const bool empty = zip.Entries() == 0;
  if (!zip.Close()) return -1;
  // This must follow Close, because zip_close removes an existing file when the archive has no
  // entries.
  if (empty && !WriteEmptyZip(archive)) {
    LOG(INFO) << " bundle archive cannot be created: " << archive;
    return -1;
  }

  if (IsRegularFile(archive)) {
    const std::string uploadName = BundleUploadName(logName, platform::LocalNow());
    const std::string cat = catalogue.empty() ? "default" : catalogue;
    int uploaded = UploadProductLog(archive, uploadName, LOG_UPLOAD_PRODUCT_ID, SETUP_FILE_VERSION, cat);
    LOG(INFO) << " bundle upload: " << uploaded << ", " << archive;
    // Only a result of 0 deletes the archive and the log copy. Errors of the removal are ignored.
    if (uploaded == 0) {
      fs::remove(archive, ec);
      fs::remove(logCopy, ec);
    }
  }
  return 0;
}

}  // namespace crash
