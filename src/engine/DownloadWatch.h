#pragma once
// What a download tells the thread that hashes the file behind it: how far the file
// is complete from its first byte, and when bytes already told of may be written again.
// The download runs of all attempts report into one watch; between runs the file must
// stay as the last run left it, which the watch checks by the file's identity, size and
// modification time, and by the system's notice of any write (file times are too
// coarse to tell a write just after the run's last one).
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class DownloadWatch {
 public:
  struct Snapshot {
    // Bytes [0, prefix) are on disk and will not be written again in this round.
    int64_t prefix = 0;
    // The file's size; 0 while unknown.
    int64_t length = 0;
    // Changes whenever bytes before the prefix may have changed: hash from the start.
    uint64_t round = 0;
  };

  explicit DownloadWatch(std::string path);
  ~DownloadWatch();
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;
  const std::string& path() const { return path_; }

  // ---- the download (owner and driver thread) ----
  // A run begins with the file holding [0, prefix) of a file of `length` bytes.
  void runStarted(int64_t prefix, int64_t length);
  // The complete part from the first byte; a smaller value than before means bytes
  // before it are being written again.
  void publish(int64_t prefix);
  // Bytes before the prefix will be written again (the server restarted the file).
  void rewound(const char* why);
  // The run's writers have all stopped.
  void runEnded();

  // ---- the hashing side ----
  Snapshot snapshot() const;
  // Waits up to ms for a prefix beyond `beyond`, another round than `round`, or wake().
  // The download wakes the waiter only then, not on every step of the prefix.
  Snapshot wait(int64_t beyond, uint64_t round, int64_t ms);
  void wake();
  // False when the file is not as the last run left it (written by someone else
  // since). True when no run has ended yet: there is nothing to compare with.
  bool unchangedSinceLastRun() const;
  // How far the hashing side is in `round` (told after each block it hashed).
  void followed(uint64_t round, int64_t hashed);
  // What the hashing side had hashed when the file's last byte landed in the current
  // round; -1 when it has not landed.
  int64_t followedAtLastByte() const;
  // The prefix the hashing side waits to pass (INT64_MAX: it waits for none), for the
  // writers: a write that takes the file past it is worth telling the driver at once.
  const std::atomic<int64_t>& awaitedPrefix() const { return awaited_; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stampOf(const std::string& path);
  void restartLocked(const char* why);
  // Whether the file is as the last run left it (false when no run ended yet).
  bool asLastRunLeftLocked() const;
  void stopNoticesLocked();
  // Notes the hashing side's progress once the whole file is on disk.
  void noteCompleteLocked();

  const std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Snapshot state_;
  bool woken_ = false;
  int64_t followed_ = 0;
  int64_t followedAtLastByte_ = -1;
  // What the waiter waits for: a prefix beyond this (INT64_MAX: nobody waits for one).
  int64_t waitedBeyond_ = INT64_MAX;
  std::atomic<int64_t> awaited_{INT64_MAX};
  bool ranBefore_ = false;
  Stamp lastRun_;
  // Notices of writes to the file since the last run ended; -1 when none can be had.
  int notices_ = -1;
  mutable bool noticed_ = false;
};
