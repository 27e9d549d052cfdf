#include "engine/CDownloadThread.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>

#include "engine/CDownloadTask.h"
#include "engine/CLibcurlTool.h"
#include "engine/DriverWake.h"
#include "platform/Logging.h"

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Appends value to a "/"-separated trail; a trail equal to the probe's CDN status is
// dropped because it tells nothing new.
void extendTrail(CDownloadTask& task, const std::string& value, bool prepend) {
  if (task.HeaderTrail.empty()) {
    task.HeaderTrail = value;
  } else {
    task.HeaderTrail = prepend ? value + "/" + task.HeaderTrail : task.HeaderTrail + "/" + value;
  }
  if (task.HeaderTrail == task.CdnStatus) task.HeaderTrail.clear();
}

bool pwriteAll(int fd, const char* data, size_t length, int64_t offset, size_t& written) {
  written = 0;
  while (written < length) {
    const ssize_t n = ::pwrite(fd, data + written, length - written, static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CDownloadThread::CDownloadThread(void* parameter, int fd, const TransferOptions& options,
                                 std::atomic<bool>* rangesIgnored, std::atomic<bool>* diskFull)
    : CThread(parameter), fd_(fd), rangesIgnored_(rangesIgnored), diskFull_(diskFull) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) LOG(INFO) << "  m_pCurl init error !!!";
  tool_ = std::make_unique<CLibcurlTool>(handle, options);
}

CDownloadThread::~CDownloadThread() = default;

CDownloadTask* CDownloadThread::downloadTask() const { return static_cast<CDownloadTask*>(task()); }

void CDownloadThread::taskBusiness() {
  CDownloadTask* t = downloadTask();
  if (t == nullptr) return;
  if (t->Finished()) {
    t->status.store(TASK_DONE);
    return;
  }
  const CURLcode code = tool_->httpDownloadContent(t->RemotePath.c_str(), t->DownloadedPos.load(), t->EndPos, this);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    // Ended by the run's stop request: not a failure of the source, so not counted.
    t->status.store(TASK_FAILED);
    LOG(INFO) << " Tasks info, download stopped, id = " << t->id.load();
  } else if (code != CURLE_OK || !t->Finished()) {
    const int times = ++t->RequestTimes;
    t->status.store(TASK_FAILED);
    LOG(INFO) << " Tasks info, download fail(" << code << "), id = " << t->id.load() << ", reqTime = " << times;
  } else {
    t->status.store(TASK_DONE);
    LOG(INFO) << " Tasks info, download success(" << code << "), id = " << t->id.load()
              << ", reqTime = " << t->RequestTimes.load();
  }
}

void CDownloadThread::taskFailed() {
  CDownloadTask* t = downloadTask();
  if (t == nullptr) return;
  ++t->RequestTimes;
  t->status.store(TASK_FAILED);
}

int CDownloadThread::transferId() const {
  const CDownloadTask* t = downloadTask();
  return t != nullptr ? t->id.load() : 0;
}

void CDownloadThread::beginTransfer(int64_t start) {
  response_ = Response{};
  response_.requestedStart = start;
}

bool CDownloadThread::flushPending(size_t& received, size_t& written) {
  std::string& pending = response_.pending;
  CDownloadTask* task = downloadTask();
  received = pending.size();
  written = 0;
  if (pending.empty()) return true;
  const int64_t pos = task->DownloadedPos.load();
  bool whole;
  {
    // The pool's file mutex: the kernel takes the file's lock for every write anyway,
    // and writers that wait here sleep where waiting for that lock spins.
    std::unique_lock<std::mutex> lock;
    if (parameter_ != nullptr) lock = std::unique_lock(*static_cast<std::mutex*>(parameter_));
    whole = pwriteAll(fd_, pending.data(), pending.size(), pos, written);
  }
  const int error = errno;
  if (written > 0) {
    task->DownloadedPos.store(pos + static_cast<int64_t>(written));
    if (driverWake() != nullptr) driverWake()->notifyWrite(task->StartPos, pos + static_cast<int64_t>(written));
  }
  // What could not be written is lost with the batch: the next request asks for it again.
  if (written < received) arrived_.fetch_sub(static_cast<int64_t>(received - written), std::memory_order_relaxed);
  pending.clear();
  if (!whole && (error == ENOSPC || error == EDQUOT) && diskFull_ != nullptr && !diskFull_->exchange(true))
    LOG(INFO) << " Thread: " << task->id.load() << " disk full at byte " << pos + static_cast<int64_t>(written);
  return written == received;
}

void CDownloadThread::logWriteError(size_t received, size_t written) const {
  const CDownloadTask* task = downloadTask();
  LOG(INFO) << " Thread: " << task->id.load() << " Write Error. Task id：" << task->id.load()
            << " Download to:" << task->DownloadedPos.load() << " Receive:" << received << " Write:" << written
            << " Task EndPos:" << task->EndPos;
}

bool CDownloadThread::endTransfer() {
  if (downloadTask() == nullptr) return true;
  size_t received = 0, written = 0;
  if (flushPending(received, written)) return true;
  logWriteError(received, written);
  return false;
}

// A 200 answer to a ranged request is the whole file from its first byte. It fits only
// a task that covers the whole file (the run's single stream for such a server); that
// task then starts over from byte 0, since nothing else can be resumed there. For any
// other task the run is told to switch to one stream.
bool CDownloadThread::acceptWholeBody() {
  CDownloadTask* task = downloadTask();
  if (response_.wholeBody) return true;
  const bool wholeFile = task->StartPos == 0 && task->ContentLength > 0 && task->FinishPos() == task->ContentLength;
  if (!wholeFile) {
    if (rangesIgnored_ != nullptr && !rangesIgnored_->exchange(true))
      LOG(INFO) << " Thread: " << task->id.load() << " server ignores ranges";
    return false;
  }
  if (response_.requestedStart != 0) {
    LOG(INFO) << " Thread: " << task->id.load() << " whole file sent again, starting over from 0";
    ++task->Rewinds;
    arrived_.fetch_sub(task->DownloadedPos.load() - task->StartPos + static_cast<int64_t>(response_.pending.size()),
                       std::memory_order_relaxed);
    task->DownloadedPos.store(0);
    response_.pending.clear();
  }
  response_.wholeBody = true;
  return true;
}

size_t CDownloadThread::onBody(const char* data, size_t bytes) {
  CDownloadTask* task = downloadTask();
  if (task == nullptr) return 0;
  // Only a 206 whose Content-Range starts where we asked, or the whole file for a task
  // that covers it, belongs at this task's offset; anything else would put the wrong
  // bytes there.
  const bool placed =
      (response_.status == 206 && response_.rangeStartMatches) || (response_.status == 200 && acceptWholeBody());
  if (!placed) {
    if (!response_.refusalLogged) {
      LOG(INFO) << " Thread: " << task->id.load() << " refuses response " << response_.status << " for a request from "
                << response_.requestedStart;
      response_.refusalLogged = true;
    }
    return 0;
  }
  // Bytes past the task's last byte are not taken; the rest is gathered and written
  // in batches at the position that follows what is already on disk.
  std::string& pending = response_.pending;
  const int64_t pos = task->DownloadedPos.load() + static_cast<int64_t>(pending.size());
  const int64_t room = task->FinishPos() - pos;
  const size_t wanted = room <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(bytes)));
  if (pending.capacity() < WRITE_BATCH) pending.reserve(WRITE_BATCH);
  pending.append(data, wanted);
  // Counted as it arrives, long before its batch is written: what the user sees move.
  arrived_.fetch_add(static_cast<int64_t>(wanted), std::memory_order_relaxed);
  if (pending.size() >= WRITE_BATCH) {
    size_t received = 0, written = 0;
    if (!flushPending(received, written)) {
      logWriteError(received, written);
      return 0;
    }
  }
  if (wanted != bytes) logWriteError(bytes, wanted);
  return wanted;
}

bool CDownloadThread::onHeaderLine(const char* line, size_t length) {
  CDownloadTask* task = downloadTask();
  if (task == nullptr) return true;
  const std::string_view text(line, length);
  // Each response of a redirect chain (or a proxy's 407 before the answer) starts with
  // its status line; its fields are judged once its header is whole.
  const bool ended = response_.header.AddLine(text);
  if (text.substr(0, 5) == "HTTP/") {
    response_.status = response_.header.Status();
    response_.rangeStartMatches = false;
    response_.wholeBody = false;
    return true;
  }
  if (!ended || task->ContentLength == 0) return true;
  return checkResponseHeader(*task);
}

bool CDownloadThread::checkResponseHeader(CDownloadTask& task) {
  for (const http_headers::Field& field : response_.header.Fields()) {
    const std::string name = lowerCase(field.name);
    if (name == "cf-ray") {
      const size_t dash = field.raw.find('-');
      if (dash != std::string::npos) extendTrail(task, field.raw.substr(dash + 1), true);
    } else if (name == "cf-cache-status") {
      // The value after the colon and one blank.
      extendTrail(task, field.raw.empty() ? std::string() : field.raw.substr(1), false);
    } else if (name == "content-range") {
      const http_headers::ByteRange range = http_headers::ParseByteRange(field.raw);
      if (!range.hasTotal) {
        LOG(INFO) << " HeaderCallback error2: " << field.name << ":" << field.raw;
        return false;
      }
      if (range.total != task.ContentLength) {
        LOG(INFO) << " HeaderCallback error1: " << task.ContentLength << " != " << field.name << ":" << field.raw;
        return false;
      }
      // "bytes A-B/T": A must be the byte we asked for.
      if (range.first != response_.requestedStart) {
        LOG(INFO) << " HeaderCallback error3: range starts at " << range.first << ", asked "
                  << response_.requestedStart;
        return false;
      }
      response_.rangeStartMatches = true;
    }
  }
  return true;
}
