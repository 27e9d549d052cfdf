#pragma once
// One supervised download attempt and the MD5 check of the finished file.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/DownloadContext.h"
#include "engine/EngineCodes.h"

class CDownLoadImpl {
 public:
  // Told on every supervision pass: bytes on disk and the file's size.
  using ProgressCallback = std::function<void(int64_t downloaded, int64_t total)>;

  static constexpr int64_t NO_SPEED_LIMIT_MS = 60000;
  static constexpr int64_t NETWORK_DOWN_PAUSE_MS = 1100;
  // The longest pause between two supervision passes; the run's snapshots and its end
  // cut it short. The stall limit is measured on the run's tick.
  static constexpr int SUPERVISION_PAUSE_MS = 100;

  static EnumErrorCode SuperDownloadFile(const std::string& url, const std::string& localPath, std::string& cdnReport,
                                         const ProgressCallback& onProgress = {}, const DownloadContext& context = {});
  // True when the file's MD5 equals either expected digest (lower-case hex). Writes the
  // companion record path + ".db" either way.
  static bool checkMD5(const std::string& path, const std::string& md5, const std::string& md5Extra,
                       const std::string& version);
  // The same with the file's digest already computed (while it was downloaded).
  static bool checkMD5(const std::string& path, const std::string& md5, const std::string& md5Extra,
                       const std::string& version, const std::string& digest);

  // max(4, processors * 8 / 5).
  static int workerCount(unsigned processors);
  // The retry rule of CDN sources.
  static bool cdnRetriesExceeded(bool isCdn, int64_t requests, int64_t taskCount);
  // Lower-case hex MD5 of a file's bytes (of nothing when it cannot be read).
  static std::string fileMd5(const std::string& path);
  // The same in SHA-256.
  static std::string fileSha256(const std::string& path);
};
