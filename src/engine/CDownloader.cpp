#include "engine/CDownloader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <sstream>
#include <thread>

#include "engine/DownloadWatch.h"
#include "engine/DriverWake.h"
#include "platform/Logging.h"

CDownloader::CDownloader(std::string url, std::string localPath, std::string taskInfoPath, int workerCount,
                         DownloadContext context)
    : url_(url),
      localPath_(localPath),
      taskInfoPath_(taskInfoPath),
      workerCount_(workerCount),
      context_(DownloadContext::Resolved(std::move(context))),
      tasks_(std::move(url), std::move(localPath), std::move(taskInfoPath), context_),
      pool_(localPath_, context_.findProcess, context_.transfer) {
  info_.tick = context_.Clock().TickMs();
  if (context_.watch) pool_.driverWake().followPrefix(&context_.watch->awaitedPrefix());
  thread_.Start("download driver", [this] {
    // Out of memory ends the run, never the process: the owner sees a stopped run
    // that fell short and ends the attempt with its failure code.
    try {
      downloaderThread();
    } catch (const std::bad_alloc&) {
      LOG(INFO) << " download driver out of memory, run stopped";
      state_.store(DOWNLOAD_STOP);
    }
  });
}

CDownloader::~CDownloader() {
  // A driver that already outlasted a waitThread call is not waited for a second time.
  if (thread_.Joinable() && !threadAbandoned_) {
    state_.store(DOWNLOAD_STOP);
    thread_.Join(DRIVER_WAIT_MS);
  }
}

// One timeout is final: later calls return false at once, without waiting again.
bool CDownloader::waitThread(int64_t ms) {
  if (threadAbandoned_) return false;
  threadAbandoned_ = !thread_.Join(ms);
  return !threadAbandoned_;
}

EnumErrorCode CDownloader::downloadInit(const std::string& tag) {
  const EnumErrorCode loaded = tasks_.loadDownloadTask(tag);
  if (loaded != EC_SUCCESS) {
    LOG(INFO) << " [Error]: "
              << "error to loadDownloadTask";
    return loaded;
  }
  // The server's size decides how much is written: it must be the one the product
  // configuration expects, and fit on the disk.
  const int64_t size = tasks_.contentLength();
  if (context_.expectedSize > 0 && size != context_.expectedSize) {
    LOG(INFO) << " server announces " << size << " bytes, the configuration " << context_.expectedSize
              << ": nothing downloaded";
    return EC_GET_SIZE_FAILED;
  }
  int64_t onDisk = 0;
  for (const auto& task : tasks_.allTasks()) onDisk += task->DownloadedPos.load() - task->StartPos;
  const int64_t needed = size - onDisk;
  const int64_t free = context_.FreeBytes(localPath_);
  if (free >= 0 && needed > 0 && free < needed) {
    LOG(INFO) << " not enough disk space for the download: " << free << " bytes free, " << needed << " needed";
    return EC_NO_SPACE;
  }
  // No more workers than there are tasks left to run.
  int unfinished = 0;
  for (const auto& task : tasks_.allTasks()) unfinished += task->status.load() != TASK_DONE;
  const int count = pool_.createThreads(std::min(workerCount_, std::max(unfinished, 1)));
  if (count == -1) return EC_OPEN_FILE_FAILED;
  if (count == 0) {
    LOG(INFO) << " [Error]: "
              << " createThreads is empty";
    return EC_NO_THREAD;
  }
  // A fresh download over an older, longer file would otherwise keep its tail.
  struct stat info {};
  if (fstat(pool_.fd(), &info) == 0 && info.st_size > tasks_.contentLength() && tasks_.contentLength() > 0)
    if (ftruncate(pool_.fd(), tasks_.contentLength()) != 0) LOG(INFO) << " truncate of the output file failed";
  // A task-info file from the start: a disk that fills before the first save of the
  // run leaves no room for one, and the next attempt then resumes from this one
  // instead of starting over.
  if (!tasks_.taskFileExists()) tasks_.saveTaskToFile();
  dispatched_.store(false);
  arrivedBase_ = onDisk - pool_.arrivedBytes();
  if (context_.watch) context_.watch->runStarted(completePrefix(), tasks_.contentLength());
  return EC_SUCCESS;
}

// FinishPos is exclusive here. For tasks covering 0-100, 100-200 and 200-300 with positions 100,
// 150 and 300 the result is 150: bytes behind the first hole do not count.
int64_t CDownloader::completePrefix() const {
  int64_t prefix = 0;
  for (const auto& task : tasks_.allTasks()) {
    if (task->StartPos != prefix) break;
    const int64_t finish = task->FinishPos();
    const int64_t pos = task->DownloadedPos.load();
    if (pos < finish) return std::max(prefix, pos);
    prefix = finish;
  }
  return prefix;
}

DownloadInfo CDownloader::info() const {
  std::lock_guard lock(infoMutex_);
  return info_;
}

// Also true when nothing has been dispatched yet, so the caller checks the waiting list as well.
bool CDownloader::allTasksDone() const {
  for (const CDownloadTask* task : tasks_.dispatchedTasks())
    if (task->status.load() != TASK_DONE) return false;
  return true;
}

int64_t CDownloader::handOutTasks() {
  const int before = ramp_.limit();
  while (!tasks_.waitingTasks().empty() && pool_.idleCount() > 0 &&
         pool_.busyCount() < static_cast<size_t>(ramp_.limit())) {
    CDownloadTask* task = tasks_.getTodoTask();
    pool_.giveTaskToAThreadTodo(task);
    if (!ramp_.settled()) handedOut_.emplace_back(task, pool_.arrivedBytesOf(task));
  }
  if (ramp_.settled()) return DRIVER_PASS_MS;
  // The tasks handed out at this number that still run have all had bytes since (their
  // workers' counts moved).
  handedOut_.erase(std::remove_if(handedOut_.begin(), handedOut_.end(),
                                  [](const auto& entry) { return entry.first->status.load() != TASK_DISPATCHED; }),
                   handedOut_.end());
  // Bytes as they arrive: the bytes on disk move a write batch at a time, too coarse
  // for a window of the ramp on a slow line.
  bool flowing = true;
  for (const auto& [task, from] : handedOut_)
    if (pool_.arrivedBytesOf(task) <= from) flowing = false;
  const int64_t now = context_.Clock().TickMs();
  ramp_.look(now, pool_.arrivedBytes(), static_cast<int>(pool_.busyCount()), flowing, !tasks_.waitingTasks().empty());
  if (ramp_.limit() != before) {
    LOG(INFO) << " tasks at once: " << ramp_.limit() << " (was " << before << ")";
    handedOut_.clear();
    // The new number applies at once.
    return handOutTasks();
  }
  if (ramp_.settled()) {
    handedOut_.clear();
    handedOut_.shrink_to_fit();
  }
  if (ramp_.awaitingWindow()) return RAMP_LOOK_MS;
  const int64_t windowEnd = ramp_.msToWindowEnd(now);
  return windowEnd >= 0 ? std::min<int64_t>(std::max<int64_t>(windowEnd, 1), DRIVER_PASS_MS) : DRIVER_PASS_MS;
}

int CDownloader::downloaderThread() {
  double saveCounter = 0;
  DriverWake& wake = pool_.driverWake();
  for (;;) {
    const int state = state_.load();
    if (state == DOWNLOAD_STOP) {
      if (pool_.busyCount() == 0) break;
      pool_.recycleThreads();
      updateDownloadInfo();
      // Running requests end on their own; each end wakes the driver.
      if (pool_.busyCount() > 0) wake.wait(DRIVER_PASS_MS);
      continue;
    }
    if (state == DOWNLOAD_IDLE) {
      wake.wait(DRIVER_PASS_MS);
      continue;
    }
    double percent;
    {
      std::lock_guard lock(infoMutex_);
      percent = info_.percent;
    }
    if (percent / 10 > saveCounter) {
      saveCounter += 1;
      tasks_.saveTaskToFile();
    }
    if (tasks_.waitingTasks().empty() && allTasksDone() && pool_.busyCount() == 0) {
      // No pause before the stop: the driver is the one that stops, nothing is left
      // to wait for.
      state_.store(DOWNLOAD_STOP);
      LOG(INFO) << " Download will stop";
      announce();
      continue;
    }
    dispatched_.store(true);
    pool_.recycleThreads();
    updateDownloadInfo();
    // A server that answers ranges with the whole file: once the requests in flight
    // have ended, the run goes on as one stream over the whole file.
    if (pool_.rangesIgnored()) {
      if (pool_.busyCount() > 0) {
        wake.wait(DRIVER_PASS_MS);
        continue;
      }
      if (tasks_.allTasks().size() > 1) {
        tasks_.collapseToOneTask();
        arrivedBase_ = -pool_.arrivedBytes();
        tasks_.saveTaskToFile();
        toldRewinds_ = 0;
        if (context_.watch) context_.watch->rewound("the server ignores ranges, one stream from the first byte");
      }
      pool_.clearRangesIgnored();
    }
    const int64_t longest = handOutTasks();
    // Failed tasks wait for the next run; with nothing running and nothing waiting
    // this run has nothing more to give, and the owner hears of it now rather than
    // from its stall rule a minute later.
    if (tasks_.waitingTasks().empty() && pool_.busyCount() == 0) {
      // The last task ended since the pass began: the next pass stops the run, with no
      // wait (nothing would wake it).
      if (allTasksDone()) continue;
      if (!stranded_.load()) {
        int failed = 0;
        for (const CDownloadTask* task : tasks_.dispatchedTasks()) failed += task->status.load() == TASK_FAILED;
        LOG(INFO) << " no task runs or waits, failed tasks left for the next attempt: " << failed;
        stranded_.store(true);
        announce();
      }
    }
    wake.wait(longest);
  }
  for (const auto& task : tasks_.allTasks()) {
    if (task->status.load() != TASK_DONE) {
      LOG(INFO) << " Stopping Download,"
                << "Mission Failed";
      tasks_.saveTaskToFile();
      break;
    }
  }
  pool_.stopThreads();
  // The last snapshot must hold the final counts even if no tick passed since the previous one.
  updateDownloadInfo(true);
  LOG(INFO) << " Stopping Download,"
            << "Update DownloadInfo";
  tasks_.saveTaskToFile();
  if (context_.watch) context_.watch->runEnded();
  LOG(INFO) << " Download Stopped！";
  announce();
  return 1;
}

void CDownloader::announce() {
  {
    std::lock_guard lock(infoMutex_);
    ++infoVersion_;
  }
  infoPublished_.notify_all();
}

uint64_t CDownloader::waitForUpdate(uint64_t seen, int64_t ms) const {
  std::unique_lock lock(infoMutex_);
  infoPublished_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return infoVersion_ != seen; });
  return infoVersion_;
}

void CDownloader::updateDownloadInfo(bool force) {
  const int64_t now = context_.Clock().TickMs();
  int64_t downloaded = 0;
  int requests = 0;
  int rewinds = 0;
  for (const auto& task : tasks_.allTasks()) {
    downloaded += task->DownloadedPos.load() - task->StartPos;
    requests += task->RequestTimes.load();
    rewinds += task->Rewinds.load();
  }
  if (context_.watch) {
    if (rewinds != toldRewinds_) {
      toldRewinds_ = rewinds;
      context_.watch->rewound("the server sent the whole file again");
    }
    context_.watch->publish(completePrefix());
  }
  const int64_t length = tasks_.contentLength();
  const int64_t arrived = std::max(downloaded, std::min(arrivedBase_ + pool_.arrivedBytes(), length));
  DownloadInfo next;
  {
    std::lock_guard lock(infoMutex_);
    if (now == info_.tick && !force) {
      // The counts may still have moved (a manual clock); the owner looks again.
      info_.arrived = arrived;
      ++infoVersion_;
      infoPublished_.notify_all();
      return;
    }
    next = info_;
  }
  const int64_t interval = now - next.tick;
  tasks_.addDownloadTime(interval);
  const int64_t speed = interval > 0 ? (downloaded - next.downloaded) * 1000 / interval : 0;
  next.tick = now;
  next.downloaded = downloaded;
  next.arrived = arrived;
  next.speed = formatSize(speed) + "/S";
  next.percent =
      length > 0 ? std::trunc(static_cast<double>(downloaded) / static_cast<double>(length) * 10000) / 100 : 0.0;
  next.elapsed = tasks_.downloadTime();
  next.averageSpeedText = formatSize(next.averageSpeed()) + "/S";
  next.requests = requests;
  {
    std::lock_guard lock(infoMutex_);
    info_ = std::move(next);
    ++infoVersion_;
  }
  infoPublished_.notify_all();
}

// Workers hold the descriptor, so they are released before the file is closed. The tick is renewed
// to keep the idle time out of the next interval; the other snapshot fields stay until the next
// update.
void CDownloader::resetDownload() {
  tasks_.clearTasks();
  pool_.releaseThreads();
  pool_.closeFile();
  state_.store(DOWNLOAD_IDLE);
  std::lock_guard lock(infoMutex_);
  info_.tick = context_.Clock().TickMs();
}

// Trails "a" and "b" with a last status "200" give "T(200);C(a;b;)". Without any trail the report
// is empty, whatever the status.
std::string CDownloader::buildCdnReport() const {
  std::string last;
  std::string trails;
  for (const CDownloadTask* task : tasks_.dispatchedTasks()) {
    last = task->CdnStatus;
    if (!task->HeaderTrail.empty()) trails += task->HeaderTrail + ";";
  }
  return trails.empty() ? std::string() : "T(" + last + ");C(" + trails + ")";
}

// The comparisons are strict, so 1024 gives "1024B" and 1025 gives "1K1B". Zero and negative
// counts give an empty text.
std::string CDownloader::formatByteCount(int64_t n) {
  if (n < 0) return {};
  std::string text;
  constexpr int64_t G = 1073741824, M = 1048576, K = 1024;
  if (n > G) {
    text += std::to_string(n / G) + "G";
    n %= G;
  }
  if (n > M) {
    text += std::to_string(n / M) + "M";
    n %= M;
  }
  if (n > K) {
    text += std::to_string(n / K) + "K";
    n %= K;
  }
  if (n > 0) text += std::to_string(n) + "B";
  return text;
}

// Keeps the largest unit of formatByteCount and turns the next one into decimals: 1536 becomes
// "1K512B", then 1 + 512/1024, "1.5K".
std::string CDownloader::formatSize(int64_t n) {
  if (n <= 0) return "0.00B";
  const std::string pieces = formatByteCount(n);
  static const std::string units = "GMKB";
  for (size_t u = 0; u < 3; ++u) {
    const size_t at = pieces.find(units[u]);
    if (at == std::string::npos) continue;
    size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(pieces[start - 1]))) --start;
    const double whole = std::stod(pieces.substr(start, at - start));
    double fraction = 0;
    size_t digitsEnd = at + 1;
    while (digitsEnd < pieces.size() && std::isdigit(static_cast<unsigned char>(pieces[digitsEnd]))) ++digitsEnd;
    // Only the directly following unit counts as the fraction: "1G5K" has no M part and becomes
    // "1G".
    if (digitsEnd > at + 1 && digitsEnd < pieces.size() && pieces[digitsEnd] == units[u + 1])
      fraction = std::stod(pieces.substr(at + 1, digitsEnd - at - 1)) / 1024;
    std::ostringstream out;
    // The fraction is truncated: 1124 bytes are "1K100B", 100/1024 is 0.097, and the result is
    // "1.09K".
    out << whole + std::trunc(fraction * 100) / 100 << units[u];
    return out.str();
  }
  // Reached for counts up to 1024, which have no larger unit.
  return std::to_string(n) + "B";
}
