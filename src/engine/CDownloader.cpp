#include "engine/CDownloader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <cmath>
#include <sstream>
#include <thread>

#include "platform/Logging.h"

namespace {
void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

CDownloader::CDownloader(std::string url, std::string localPath, std::string taskInfoPath, int workerCount,
                         DownloadContext context)
    : m_url(url),
      m_localPath(localPath),
      m_taskInfoPath(taskInfoPath),
      m_workerCount(workerCount),
      m_context(std::move(context)),
      m_tasks(std::move(url), std::move(localPath), std::move(taskInfoPath), m_context),
      m_pool(m_localPath, m_context.findProcess, m_context.transfer) {
  m_info.tick = m_context.Clock().TickMs();
  m_thread.Start("download driver", [this] {
    // Out of memory ends the run, never the process: the owner sees a stopped run
    // that fell short and ends the attempt with its failure code.
    try {
      downloaderThread();
    } catch (const std::bad_alloc&) {
      LOG(INFO) << " download driver out of memory, run stopped";
      m_state.store(DOWNLOAD_STOP);
    }
  });
}

CDownloader::~CDownloader() {
  if (m_thread.Joinable() && !m_threadAbandoned) {
    m_state.store(DOWNLOAD_STOP);
    m_thread.Join(DRIVER_WAIT_MS);
  }
}

bool CDownloader::waitThread(int64_t ms) {
  if (m_threadAbandoned) return false;
  m_threadAbandoned = !m_thread.Join(ms);
  return !m_threadAbandoned;
}

EnumErrorCode CDownloader::downloadInit(const std::string& tag) {
  const EnumErrorCode loaded = m_tasks.loadDownloadTask(tag);
  if (loaded != EC_SUCCESS) {
    LOG(INFO) << " [Error]: " << "error to loadDownloadTask";
    return loaded;
  }
  const int count = m_pool.createThreads(m_workerCount);
  if (count == -1) return EC_OPEN_FILE_FAILED;
  if (count == 0) {
    LOG(INFO) << " [Error]: " << " createThreads is empty";
    return EC_NO_THREAD;
  }
  // A fresh download over an older, longer file would otherwise keep its tail.
  struct stat info {};
  if (fstat(m_pool.fd(), &info) == 0 && info.st_size > m_tasks.contentLength() && m_tasks.contentLength() > 0)
    if (ftruncate(m_pool.fd(), m_tasks.contentLength()) != 0) LOG(INFO) << " truncate of the output file failed";
  m_dispatched.store(false);
  return EC_SUCCESS;
}

DownloadInfo CDownloader::info() const {
  std::lock_guard lock(m_infoMutex);
  return m_info;
}

bool CDownloader::allTasksDone() const {
  for (const CDownloadTask* task : m_tasks.dispatchedTasks())
    if (task->status.load() != TASK_DONE) return false;
  return true;
}

int CDownloader::downloaderThread() {
  double saveCounter = 0;
  for (;;) {
    const int state = m_state.load();
    if (state == DOWNLOAD_STOP) {
      if (m_pool.busyCount() == 0) break;
      m_pool.recycleThreads();
      updateDownloadInfo();
      // Running requests end on their own; polling gently is enough.
      pause(1);
      continue;
    }
    if (state == DOWNLOAD_IDLE) {
      pause(1);
      continue;
    }
    double percent;
    {
      std::lock_guard lock(m_infoMutex);
      percent = m_info.percent;
    }
    if (percent / 10 > saveCounter) {
      saveCounter += 1;
      m_tasks.saveTaskToFile();
    }
    if (m_tasks.waitingTasks().empty() && allTasksDone() && m_pool.busyCount() == 0) {
      m_state.store(DOWNLOAD_STOP);
      pause(100);
      LOG(INFO) << " Download will stop";
      continue;
    }
    m_dispatched.store(true);
    m_pool.recycleThreads();
    updateDownloadInfo();
    // A server that answers ranges with the whole file: once the requests in flight
    // have ended, the run goes on as one stream over the whole file.
    if (m_pool.rangesIgnored()) {
      if (m_pool.busyCount() > 0) {
        pause(1);
        continue;
      }
      if (m_tasks.allTasks().size() > 1) {
        m_tasks.collapseToOneTask();
        m_tasks.saveTaskToFile();
      }
      m_pool.clearRangesIgnored();
    }
    while (!m_tasks.waitingTasks().empty() && m_pool.idleCount() > 0)
      m_pool.giveTaskToAThreadTodo(m_tasks.getTodoTask());
    pause(1);
  }
  for (const auto& task : m_tasks.allTasks()) {
    if (task->status.load() != TASK_DONE) {
      LOG(INFO) << " Stopping Download," << "Mission Failed";
      m_tasks.saveTaskToFile();
      break;
    }
  }
  m_pool.stopThreads();
  // The last snapshot must hold the final counts even if no tick passed since the previous one.
  updateDownloadInfo(true);
  LOG(INFO) << " Stopping Download," << "Update DownloadInfo";
  m_tasks.saveTaskToFile();
  LOG(INFO) << " Download Stopped！";
  return 1;
}

void CDownloader::updateDownloadInfo(bool force) {
  const int64_t now = m_context.Clock().TickMs();
  int64_t downloaded = 0;
  int requests = 0;
  for (const auto& task : m_tasks.allTasks()) {
    downloaded += task->DownloadedPos.load() - task->StartPos;
    requests += task->RequestTimes.load();
  }
  DownloadInfo next;
  {
    std::lock_guard lock(m_infoMutex);
    if (now == m_info.tick && !force) return;
    next = m_info;
  }
  const int64_t interval = now - next.tick;
  m_tasks.addDownloadTime(interval);
  const int64_t speed = interval > 0 ? (downloaded - next.downloaded) * 1000 / interval : 0;
  const int64_t length = m_tasks.contentLength();
  next.tick = now;
  next.downloaded = downloaded;
  next.speed = formatSize(speed) + "/S";
  next.percent = length > 0 ? std::trunc(static_cast<double>(downloaded) / static_cast<double>(length) * 10000) / 100
                            : 0.0;
  next.elapsed = m_tasks.downloadTime();
  next.averageSpeedText = formatSize(next.averageSpeed()) + "/S";
  next.requests = requests;
  std::lock_guard lock(m_infoMutex);
  m_info = std::move(next);
}

void CDownloader::resetDownload() {
  m_tasks.clearTasks();
  m_pool.releaseThreads();
  m_pool.closeFile();
  m_state.store(DOWNLOAD_IDLE);
  std::lock_guard lock(m_infoMutex);
  m_info.tick = m_context.Clock().TickMs();
}

std::string CDownloader::buildCdnReport() const {
  std::string last;
  std::string trails;
  for (const CDownloadTask* task : m_tasks.dispatchedTasks()) {
    last = task->CdnStatus;
    if (!task->HeaderTrail.empty()) trails += task->HeaderTrail + ";";
  }
  return trails.empty() ? std::string() : "T(" + last + ");C(" + trails + ")";
}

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
    if (digitsEnd > at + 1 && digitsEnd < pieces.size() && pieces[digitsEnd] == units[u + 1])
      fraction = std::stod(pieces.substr(at + 1, digitsEnd - at - 1)) / 1024;
    std::ostringstream out;
    out << whole + std::trunc(fraction * 100) / 100 << units[u];
    return out.str();
  }
  return std::to_string(n) + "B";
}
