#pragma once
// The MD5 of a download and the digest its signature check needs, computed while the
// download runs. A thread follows the part of the file that is complete from its first
// byte (the engine tells it through the watch), reads what was just written (from the
// page cache) and feeds both digests in one pass; when the download ends only the rest
// is left to hash. A resumed download's kept part is hashed first, while the new ranges
// arrive. Bytes that may have changed after they were hashed make the thread start
// again from the first byte; at the end, a file that is no longer as the download left
// it is hashed again whole.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/DownloadWatch.h"
#include "platform/Signature.h"
#include "platform/Sync.h"

class DownloadDigests {
 public:
  struct Result {
    std::string md5;     // lower-case hex, as CDownLoadImpl::fileMd5 gives it
    std::string sha256;  // lower-case hex; empty unless asked for
    // What the signature check can use instead of reading the file; null when the
    // file's form leaves nothing to compute ahead.
    std::shared_ptr<const platform::SignedContentDigest> signature;
    // Bytes hashed after the download ended (the rest, or the whole file again).
    int64_t hashedAtEnd = 0;
    // Bytes hashed after the file's last byte landed: what the hashing behind the
    // download did not keep up with, plus the rest.
    int64_t hashedAfterLastByte = 0;
  };
  // Told during finish: bytes hashed so far of those left at its start.
  using Progress = std::function<void(int64_t done, int64_t total)>;

  // Bytes read at a time: the memory the thread holds for reading.
  static constexpr int64_t BLOCK = 1 << 20;
  // The longest the thread sleeps without looking at the watch.
  static constexpr int64_t POLL_MS = 200;

  // `sha256`: the SHA-256 is computed too, in the same pass.
  explicit DownloadDigests(const std::string& path, bool sha256 = false);
  ~DownloadDigests();
  DownloadDigests(const DownloadDigests&) = delete;
  DownloadDigests& operator=(const DownloadDigests&) = delete;

  // Given to the download (DownloadContext::watch) of every attempt.
  const std::shared_ptr<DownloadWatch>& watch() const { return watch_; }
  // After the download: stops the thread, hashes what is left on the calling thread
  // and returns the digests of the file as it is now. Call once.
  Result finish(const Progress& progress = {});

  // Given each block as it is read; false ends the reading.
  using BlockSink = std::function<bool(const char* data, size_t size)>;
  // Reads the open file fd once, from its first byte to exactly `length`, hands every
  // block to `sink` as it was read (a copy made in the same pass) and returns the
  // digests of exactly those bytes. Nullopt when the file ends before `length` or goes
  // on past it, cannot be read, or the sink refused a block.
  static std::optional<Result> ReadOnce(int fd, int64_t length, bool sha256, const BlockSink& sink);

 private:
  struct Pass;
  class SideHasher;
  // Reads and hashes pass from where it is to `until`; after each block `sink` (when
  // set) gets it and then `next` says whether to go on. False when the file cannot be
  // read that far or the sink refused.
  static bool hashBlocks(Pass& pass, int64_t until, SideHasher* side, const BlockSink* sink,
                         const std::function<bool()>& next);
  // The digests of what pass hashed.
  static void digestsOf(Pass& pass, int64_t length, Result& result);
  void follow();
  // Starts a pass from the first byte for a file of `length` bytes in `round`.
  void restart(int64_t length, uint64_t round);
  // Hashes up to `until` bytes (block by block); false when the file cannot be read
  // that far. Without progress (the following thread) it returns early when the
  // download starts a new round or the end comes.
  // The signature's digest goes to side when there is one.
  bool hashTo(int64_t until, SideHasher* side, const Progress* progress, int64_t progressBase, int64_t total);

  const std::string path_;
  const bool sha256_;
  std::shared_ptr<DownloadWatch> watch_;
  std::unique_ptr<Pass> pass_;
  std::atomic<bool> stopping_{false};
  platform::JoinableThread thread_;
};
