/*
 * Keeps one state_ under mutex_ for two sides: the download reports through runStarted, publish,
 * rewound and runEnded, while the hashing side sleeps in wait and answers through followed. A new
 * round tells the hashing side that what it hashed no longer counts, so the round must be compared
 * along with the prefix. Methods ending in Locked expect mutex_ to be held; only the destructor
 * calls one without it. From runEnded to the next runStarted, an inotify descriptor and a stamp
 * show whether the file was touched.
 */
#include "engine/DownloadWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/Logging.h"

DownloadWatch::DownloadWatch(std::string path) : path_(std::move(path)) {}

DownloadWatch::~DownloadWatch() { stopNoticesLocked(); }

void DownloadWatch::stopNoticesLocked() {
  if (notices_ >= 0) ::close(notices_);
  notices_ = -1;
}

bool DownloadWatch::asLastRunLeftLocked() const {
  if (!ranBefore_ || !(stampOf(path_) == lastRun_)) return false;
  // Any notice at all is a write (or a removal) since the run ended.
  alignas(inotify_event) char buffer[4096];
  // Reading takes the events off the queue, so a second call would find none; noticed_ keeps the
  // answer until the next runEnded.
  if (!noticed_ && notices_ >= 0 && ::read(notices_, buffer, sizeof buffer) > 0) noticed_ = true;
  return !noticed_;
}

DownloadWatch::Stamp DownloadWatch::stampOf(const std::string& path) {
  struct stat st {};
  // A file that cannot be examined gets the default stamp, whose size of -1 equals that of no
  // existing file.
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void DownloadWatch::restartLocked(const char* why) {
  LOG(INFO) << " download digests start again from the first byte: " << why;
  ++state_.round;
  state_.prefix = 0;
  followed_ = 0;
  followedAtLastByte_ = -1;
}

void DownloadWatch::noteCompleteLocked() {
  // Taken once per round: if prefix reaches a length of 100 while followed_ is 60, the value stays
  // 60 however far the hashing goes on.
  if (followedAtLastByte_ < 0 && state_.length > 0 && state_.prefix >= state_.length) followedAtLastByte_ = followed_;
}

void DownloadWatch::followed(uint64_t round, int64_t hashed) {
  std::lock_guard lock(mutex_);
  // A block hashed before a restart may be reported after it; its count belongs to the old round
  // and must not replace the zero.
  if (round == state_.round) followed_ = hashed;
}

int64_t DownloadWatch::followedAtLastByte() const {
  std::lock_guard lock(mutex_);
  return followedAtLastByte_;
}

void DownloadWatch::runStarted(int64_t prefix, int64_t length) {
  {
    std::lock_guard lock(mutex_);
    // These checks compare with the previous run's state and read its notices, so they come before
    // state_ is overwritten and the notices are closed.
    if (ranBefore_ && !asLastRunLeftLocked()) restartLocked("the file changed between attempts");
    else if (state_.length != 0 && length != state_.length) restartLocked("the file's size changed");
    else if (prefix < state_.prefix) restartLocked("the attempt keeps less of the file");
    state_.length = length;
    state_.prefix = prefix;
    noteCompleteLocked();
    stopNoticesLocked();  // the run's own writes begin
    // The hashing side opens the file now that it exists, without waiting for a block.
    woken_ = true;
  }
  changed_.notify_all();
}

void DownloadWatch::publish(int64_t prefix) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (prefix == state_.prefix) return;
    if (prefix < state_.prefix) {
      restartLocked("bytes before the complete part are written again");
      wake = true;
    }
    state_.prefix = prefix;
    noteCompleteLocked();
    // With a waiter beyond 4096, a prefix of 4096 wakes nobody and 4097 does; with no waiter the
    // limit is INT64_MAX.
    wake = wake || prefix > waitedBeyond_;
  }
  if (wake) changed_.notify_all();
}

void DownloadWatch::rewound(const char* why) {
  {
    std::lock_guard lock(mutex_);
    restartLocked(why);
  }
  changed_.notify_all();
}

void DownloadWatch::runEnded() {
  std::lock_guard lock(mutex_);
  stopNoticesLocked();
  notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notices_ >= 0 && ::inotify_add_watch(notices_, path_.c_str(), IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
    stopNoticesLocked();
  ranBefore_ = true;
  noticed_ = false;
  // Stamped after the watch is set: a write between the two steps would be hidden in the stamp but
  // still leaves a notice.
  lastRun_ = stampOf(path_);
}

DownloadWatch::Snapshot DownloadWatch::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

DownloadWatch::Snapshot DownloadWatch::wait(int64_t beyond, uint64_t round, int64_t ms) {
  std::unique_lock lock(mutex_);
  waitedBeyond_ = beyond;
  awaited_.store(beyond, std::memory_order_relaxed);
  changed_.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return woken_ || state_.round != round || state_.prefix > beyond; });
  waitedBeyond_ = INT64_MAX;
  awaited_.store(INT64_MAX, std::memory_order_relaxed);
  // A wake that came before the wait began is still seen by the predicate, then used up here so
  // the next wait can sleep.
  woken_ = false;
  return state_;
}

void DownloadWatch::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

bool DownloadWatch::unchangedSinceLastRun() const {
  std::lock_guard lock(mutex_);
  return !ranBefore_ || asLastRunLeftLocked();
}
