#include "engine/DownloadDigests.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/SafeFiles.h"
#include "platform/Logging.h"
#include "platform/Strings.h"
#include "platform/SystemInfo.h"

// One pass over the file from its first byte: the open file, how far it is hashed, and
// the digests so far.
struct DownloadDigests::Pass {
  uint64_t round = 0;
  int64_t length = 0;
  int64_t hashed = 0;
  int fd = -1;
  bool unreadable = false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha256{nullptr, &EVP_MD_CTX_free};
  std::unique_ptr<platform::SignedContentHasher> signature;
  std::vector<char> buffer;

  // Over an open file (a copy of the descriptor is kept).
  Pass(int file, int64_t fileLength, uint64_t passRound, bool withSha256)
      : round(passRound), length(fileLength), buffer(static_cast<size_t>(BLOCK)) {
    if (md5) EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
    if (withSha256) {
      sha256.reset(EVP_MD_CTX_new());
      if (sha256) EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr);
    }
    signature = std::make_unique<platform::SignedContentHasher>(static_cast<uint64_t>(std::max<int64_t>(length, 0)));
    if (file >= 0) fd = ::dup(file);
  }
  Pass(const std::string& path, int64_t fileLength, uint64_t passRound, bool withSha256)
      : Pass(-1, fileLength, passRound, withSha256) {
    // No link is followed, as for the MD5 check's own reading.
    if (FILE* file = engine_files::OpenForReading(path)) {
      fd = ::dup(fileno(file));
      std::fclose(file);
    }
  }
  ~Pass() {
    if (fd >= 0) ::close(fd);
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
};

namespace {

void lowestPriority() { platform::LowestPriorityForThread(platform::CurrentThreadId()); }

}  // namespace

// Feeds the signature's digest on a thread of its own while the caller feeds the MD5:
// the pass then takes as long as the slower digest rather than both. Behind the
// download it runs at the lowest priority, as the thread it helps.
class DownloadDigests::SideHasher {
 public:
  explicit SideHasher(bool background)
      : thread_([this, background] {
          if (background) lowestPriority();
          std::unique_lock lock(mutex_);
          for (;;) {
            cv_.wait(lock, [this] { return quit_ || target_ != nullptr; });
            if (quit_) return;
            target_->Update(data_, size_);
            target_ = nullptr;
            cv_.notify_all();
          }
        }) {}
  ~SideHasher() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  SideHasher(const SideHasher&) = delete;
  SideHasher& operator=(const SideHasher&) = delete;

  void start(platform::SignedContentHasher& target, const char* data, size_t size) {
    {
      std::lock_guard lock(mutex_);
      target_ = &target;
      data_ = data;
      size_ = size;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return target_ == nullptr; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  platform::SignedContentHasher* target_ = nullptr;
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

DownloadDigests::DownloadDigests(const std::string& path, bool sha256)
    : path_(path), sha256_(sha256), watch_(std::make_shared<DownloadWatch>(path)) {
  restart(0, 0);
  thread_.Start("download digests", [this] { follow(); });
}

DownloadDigests::~DownloadDigests() {
  stopping_.store(true);
  watch_->wake();
  thread_.Join(platform::JoinableThread::INFINITE_WAIT);
}

void DownloadDigests::restart(int64_t length, uint64_t round) {
  pass_ = std::make_unique<Pass>(path_, length, round, sha256_);
}

bool DownloadDigests::hashBlocks(Pass& pass, int64_t until, SideHasher* side, const BlockSink* sink,
                                 const std::function<bool()>& next) {
  while (pass.hashed < until) {
    if (pass.fd < 0 || pass.unreadable) return false;
    const size_t want = static_cast<size_t>(std::min<int64_t>(BLOCK, until - pass.hashed));
    const ssize_t n = ::pread(pass.fd, pass.buffer.data(), want, static_cast<off_t>(pass.hashed));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pass.unreadable = true;
      return false;
    }
    if (side) side->start(*pass.signature, pass.buffer.data(), static_cast<size_t>(n));
    else pass.signature->Update(pass.buffer.data(), static_cast<size_t>(n));
    EVP_DigestUpdate(pass.md5.get(), pass.buffer.data(), static_cast<size_t>(n));
    if (pass.sha256) EVP_DigestUpdate(pass.sha256.get(), pass.buffer.data(), static_cast<size_t>(n));
    // The copy is written while the side thread hashes the same block.
    const bool kept = sink == nullptr || (*sink)(pass.buffer.data(), static_cast<size_t>(n));
    if (side) side->wait();
    if (!kept) return false;
    pass.hashed += n;
    if (!next()) return true;
  }
  return true;
}

bool DownloadDigests::hashTo(int64_t until, SideHasher* side, const Progress* progress, int64_t progressBase,
                             int64_t total) {
  Pass& pass = *pass_;
  return hashBlocks(pass, until, side, nullptr, [&] {
    if (progress != nullptr) {
      if (*progress) (*progress)(pass.hashed - progressBase, total);
      return true;
    }
    watch_->followed(pass.round, pass.hashed);
    // The download asked to start over, or the end came: the owner looks.
    return !stopping_.load() && watch_->snapshot().round == pass.round;
  });
}

void DownloadDigests::follow() {
  // The download comes first: this thread takes only what the download leaves of the
  // processors (on a paced line most of them; on loopback, where the download alone
  // fills both cores, little, and the rest is hashed after the last byte).
  lowestPriority();
  // MD5 and the signature's digest side by side where there is a second processor: a
  // block is then hashed in the time of the slower digest.
  std::unique_ptr<SideHasher> side;
  if (platform::UsableProcessors() > 1) side = std::make_unique<SideHasher>(true);
  // The signature check after the download needs the trusted roots too.
  platform::WarmTrustStore();
  while (!stopping_.load()) {
    // A block at a time (or what there is after a poll's wait); a file that cannot be
    // read waits for the next round or for the end.
    const bool stuck = pass_->fd < 0 || pass_->unreadable;
    const DownloadWatch::Snapshot seen =
        watch_->wait(stuck ? INT64_MAX : pass_->hashed + BLOCK - 1, pass_->round, POLL_MS);
    if (stopping_.load()) break;
    // A file that was not there to open (before the download made it) is opened again.
    if (seen.round != pass_->round || seen.length != pass_->length || (pass_->fd < 0 && seen.length > 0)) {
      restart(seen.length, seen.round);
      watch_->followed(seen.round, 0);
    }
    if (seen.length <= 0 || seen.prefix <= pass_->hashed) continue;
    hashTo(std::min(seen.prefix, seen.length), side.get(), nullptr, 0, 0);
  }
}

DownloadDigests::Result DownloadDigests::finish(const Progress& progress) {
  stopping_.store(true);
  watch_->wake();
  thread_.Join(platform::JoinableThread::INFINITE_WAIT);

  Result result;
  struct stat now {};
  const bool present = ::lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode);
  const int64_t length = present ? static_cast<int64_t>(now.st_size) : 0;
  const DownloadWatch::Snapshot seen = watch_->snapshot();
  Pass& pass = *pass_;
  struct stat held {};
  const char* doubt = nullptr;
  if (!watch_->unchangedSinceLastRun()) {
    doubt = "the file changed after the download";
  } else if (pass.hashed > 0) {
    if (pass.unreadable) doubt = "the file could not be read";
    else if (::fstat(pass.fd, &held) != 0 || held.st_ino != now.st_ino || held.st_dev != now.st_dev)
      doubt = "the file was replaced";
    else if (seen.round != pass.round) doubt = "the download wrote hashed bytes again";
    else if (pass.length != length) doubt = "the file's size differs from the download's";
  }
  if (doubt != nullptr) LOG(INFO) << " download digests cannot vouch for the file (" << doubt << "), hashing it again";

  const bool restarted = doubt != nullptr || pass.hashed == 0 || pass.length != length;
  if (restarted) restart(length, seen.round);

  const int64_t from = pass_->hashed;
  if (pass_->fd >= 0) ::posix_fadvise(pass_->fd, from, 0, POSIX_FADV_SEQUENTIAL);
  // The rest after the download gets two processors when there is more than a block of it.
  std::unique_ptr<SideHasher> side;
  if (length - from > BLOCK && platform::UsableProcessors() > 1) side = std::make_unique<SideHasher>(false);
  hashTo(length, side.get(), &progress, from, length - from);
  result.hashedAtEnd = pass_->hashed - from;
  const int64_t atLastByte = watch_->followedAtLastByte();
  result.hashedAfterLastByte = restarted || atLastByte < 0 ? result.hashedAtEnd : length - atLastByte;
  LOG(INFO) << " digests: " << result.hashedAfterLastByte << " bytes hashed after the last byte";

  digestsOf(*pass_, length, result);
  return result;
}

void DownloadDigests::digestsOf(Pass& pass, int64_t length, Result& result) {
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(pass.md5.get(), digest, &digestLength);
  result.md5 = platform::HexEncode(digest, digestLength, platform::HexCase::LOWER);
  if (pass.sha256 && EVP_DigestFinal_ex(pass.sha256.get(), digest, &digestLength) == 1)
    result.sha256 = platform::HexEncode(digest, digestLength, platform::HexCase::LOWER);
  if (pass.hashed == length && !pass.unreadable) result.signature = pass.signature->Finish();
}

std::optional<DownloadDigests::Result> DownloadDigests::ReadOnce(int fd, int64_t length, bool sha256,
                                                                 const BlockSink& sink) {
  if (fd < 0 || length < 0) return std::nullopt;
  Pass pass(fd, length, 0, sha256);
  if (pass.fd < 0) return std::nullopt;
  ::posix_fadvise(pass.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<SideHasher> side;
  if (length > BLOCK && platform::UsableProcessors() > 1) side = std::make_unique<SideHasher>(false);
  if (!hashBlocks(pass, length, side.get(), sink ? &sink : nullptr, [] { return true; }) || pass.hashed != length)
    return std::nullopt;
  // A file that goes on past the length it was taken for is not the file that was sized.
  char more = 0;
  ssize_t beyond = 0;
  do beyond = ::pread(pass.fd, &more, 1, static_cast<off_t>(length));
  while (beyond < 0 && errno == EINTR);
  if (beyond != 0) return std::nullopt;
  Result result;
  result.hashedAtEnd = length;
  result.hashedAfterLastByte = length;
  digestsOf(pass, length, result);
  return result;
}
