#include "engine/DownLoadImpl.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/CDownloader.h"
#include "engine/SafeFiles.h"
#include "engine/WebPage.h"
#include "platform/Logging.h"
#include "platform/Strings.h"
#include "platform/SystemInfo.h"

namespace {

constexpr int64_t MIN_FILE_SIZE = 1048576;
constexpr size_t MD5_BLOCK = 1048576;

std::string formatSpeed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// Multiplies before dividing, so the fraction is lost only at the end: 8 processors give 64 / 5 =
// 12 workers, while 2 give 3, which the minimum raises to 4.
int CDownLoadImpl::workerCount(unsigned processors) { return std::max(4, static_cast<int>(processors * 8 / 5)); }

// The limit itself still passes: with 10 tasks, 30 requests are accepted and the 31st ends the
// attempt.
bool CDownLoadImpl::cdnRetriesExceeded(bool isCdn, int64_t requests, int64_t taskCount) {
  return isCdn && requests > 3 * taskCount;
}

EnumErrorCode CDownLoadImpl::SuperDownloadFile(const std::string& url, const std::string& localPath,
                                               std::string& cdnReport, const ProgressCallback& onProgress,
                                               const DownloadContext& given) {
  const DownloadContext context = DownloadContext::Resolved(given);
  const std::string taskInfoPath = localPath + ".xml";
  const bool isCdn = platform::IsCdnUrl(url);
  const unsigned processors = context.processors != 0 ? context.processors : platform::UsableProcessors();
  auto downloader = std::make_unique<CDownloader>(url, localPath, taskInfoPath, workerCount(processors), context);
  platform::IClock& clock = context.Clock();

  // Stops the run, waits for it and collects its report. A driver thread that does not
  // end in time still uses the run, so the run is then left alive rather than reset or
  // destroyed, and its report stays empty; the attempt goes on regardless.
  CDownloader* abandoned = nullptr;
  auto finish = [&]() {
    downloader->setState(DOWNLOAD_STOP);
    if (!downloader->waitThread(CDownloader::DRIVER_WAIT_MS)) {
      LOG(INFO) << " download driver did not end in time, run abandoned";
      abandoned = downloader.release();
      return;
    }
    cdnReport = downloader->buildCdnReport();
    downloader->resetDownload();
  };
  auto run = [&]() -> const CDownloader& { return abandoned != nullptr ? *abandoned : *downloader; };

  const EnumErrorCode init = downloader->downloadInit("Download");
  if (init != EC_SUCCESS) {
    finish();
    return init;
  }

  downloader->setState(DOWNLOAD_RUN);
  context.Telemetry().AddErrorEvent(false, false, "Download", "SliceDownloading", "", "");
  int64_t lastChangeTick = clock.TickMs();
  int64_t lastCount = 0;
  double fastest = 0.0;
  double slowest = 102400.0;
  const int64_t contentLength = downloader->contentLength();
  const int64_t taskCount = downloader->tasksCount();

  enum class Ending { Network, NoSpeed, Stranded, Cdn, DiskFull, Completion, Stopped };
  Ending ending = Ending::Completion;
  DownloadInfo info;
  uint64_t seenUpdate = 0;
  if (!context.NetworkAlive()) {
    ending = Ending::Network;
  } else {
    for (;;) {
      if (context.StopRequested()) {
        ending = Ending::Stopped;
        break;
      }
      info = downloader->info();
      const int64_t cur = info.downloaded;
      const int64_t t = info.tick;
      if (cur > lastCount) {
        if (t - lastChangeTick > 0) {
          const double speed =
              (static_cast<double>(cur - lastCount) / 1048576.0) / (static_cast<double>(t - lastChangeTick) / 1000.0);
          fastest = std::max(fastest, speed);
          slowest = std::min(slowest, speed);
        }
        lastChangeTick = t;
        lastCount = cur;
      } else if (cur == lastCount && t - lastChangeTick >= NO_SPEED_LIMIT_MS) {
        ending = Ending::NoSpeed;
        break;
      }
      // A full disk does not empty itself: retrying the tasks would only fail again.
      if (downloader->diskFull()) {
        ending = Ending::DiskFull;
        break;
      }
      if (cdnRetriesExceeded(isCdn, info.requests, taskCount)) {
        ending = Ending::Cdn;
        break;
      }
      if (downloader->state() == DOWNLOAD_STOP) {
        ending = Ending::Completion;
        break;
      }
      // Nothing runs and nothing waits: the failed tasks are for the next attempt,
      // which the caller starts after its pause instead of after a minute of silence.
      if (downloader->stranded()) {
        ending = Ending::Stranded;
        break;
      }
      if (onProgress) onProgress(cur, contentLength);
      if (context.onArrived) context.onArrived(info.arrived, contentLength);
      if (!context.NetworkAlive()) {
        ending = Ending::Network;
        break;
      }
      // The next pass comes with the run's next snapshot (or its end), at the latest
      // after the pause.
      seenUpdate = downloader->waitForUpdate(seenUpdate, SUPERVISION_PAUSE_MS);
    }
  }

  switch (ending) {
    case Ending::Network:
      LOG(INFO) << "network is  no  alive";
      finish();
      if (!context.StopRequested()) clock.SleepMs(NETWORK_DOWN_PAUSE_MS);
      return EC_NETWORK_DOWN;
    case Ending::NoSpeed:
      LOG(INFO) << "too long no speed:";
      LOG(INFO) << " no new bytes for ms: " << (info.tick - lastChangeTick);
      finish();
      return EC_NO_SPEED;
    case Ending::Stranded:
      // The attempt ends as the stall rule would have ended it, only without the wait.
      LOG(INFO) << " attempt ends early, its failed tasks go to the next attempt";
      finish();
      return EC_NO_SPEED;
    case Ending::Cdn:
      LOG(INFO) << " ---cdn fail:" << info.requests << " > 3 * " << taskCount;
      finish();
      return EC_CDN_FAILED;
    case Ending::DiskFull:
      LOG(INFO) << " not enough disk space: the download stopped, the partial file is kept for resume: " << localPath;
      finish();
      return EC_NO_SPACE;
    case Ending::Stopped:
      // The transfers end at their next progress call; the driver then saves the
      // task-info file, so the next start resumes.
      LOG(INFO) << " download stopped on request";
      finish();
      return EC_STOPPED;
    case Ending::Completion: break;
  }

  finish();
  info = run().info();
  if (info.downloaded < contentLength) {
    LOG(INFO) << " lenth is error, less than remote file.";
    return EC_SIZE_SHORT;
  }
  struct stat fileInfo {};
  if (::lstat(localPath.c_str(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode) ||
      ::access(localPath.c_str(), R_OK) != 0) {
    LOG(INFO) << " downloaded file cannot be read: " << localPath;
    return EC_FILE_INVALID;
  }
  // A network's sign-in page or a proxy's error page served as the file itself.
  if (const web_page::Kind kind = web_page::FileKind(localPath); kind != web_page::Kind::NONE) {
    LOG(INFO) << " downloaded file is " << (kind == web_page::Kind::HTML ? "a web page" : "empty")
              << " instead of the installer: " << localPath;
    return kind == web_page::Kind::HTML ? EC_WEB_PAGE : EC_EMPTY_FILE;
  }
  if (fileInfo.st_size < MIN_FILE_SIZE) {
    // Installers are never this small: a server's error page or a wrong link is the usual cause.
    LOG(INFO) << " downloaded file is smaller than 1 MiB (" << fileInfo.st_size << " bytes): " << localPath;
    return EC_FILE_INVALID;
  }
  if (context.onArrived) context.onArrived(info.downloaded, contentLength);
  if (!run().dispatched()) {
    if (onProgress) onProgress(contentLength, contentLength);
    return EC_SUCCESS;
  }
  const double average = std::trunc(static_cast<double>(info.averageSpeed()) / 1048576.0 * 100) / 100;
  LOG(INFO) << " Average speed: " << formatSpeed("%.1fMB/s", average);
  LOG(INFO) << " Download speed range " << formatSpeed("%.1f MB/s", slowest) << " - "
            << formatSpeed("%.1f MB/s", fastest);
  return EC_SUCCESS;
}

namespace {

std::string FileDigest(const std::string& path, const EVP_MD* algorithm) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int digestLength = 0;
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) return {};
  std::unique_ptr<FILE, decltype(&std::fclose)> file(engine_files::OpenForReading(path), &std::fclose);
  if (file) {
    const int fd = fileno(file.get());
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> block(MD5_BLOCK);
    for (;;) {
      const ssize_t n = ::read(fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(n));
    }
  }
  EVP_DigestFinal_ex(context.get(), digest, &digestLength);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < digestLength; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

}  // namespace

std::string CDownLoadImpl::fileMd5(const std::string& path) { return FileDigest(path, EVP_md5()); }
std::string CDownLoadImpl::fileSha256(const std::string& path) { return FileDigest(path, EVP_sha256()); }

bool CDownLoadImpl::checkMD5(const std::string& path, const std::string& md5, const std::string& md5Extra,
                             const std::string& version) {
  return checkMD5(path, md5, md5Extra, version, fileMd5(path));
}

bool CDownLoadImpl::checkMD5(const std::string& path, const std::string& md5, const std::string& md5Extra,
                             const std::string& version, const std::string& digest) {
  LOG(INFO) << " MD5 of file " << path << " is " << digest;
  // A failure to write the record is ignored, as is a link planted in its place.
  engine_files::WriteWholeFile(path + ".db", version + "###" + digest);
  // An exact text comparison: expected digests in upper case do not match.
  return digest == md5 || digest == md5Extra;
}
