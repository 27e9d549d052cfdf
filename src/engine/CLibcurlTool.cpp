#include "engine/CLibcurlTool.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "engine/CDownloadThread.h"
#include "engine/CDownloadTaskManager.h"
#include "platform/Logging.h"

namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

size_t appendToStream(char* data, size_t size, size_t nmemb, void* userp) {
  static_cast<std::ostringstream*>(userp)->write(data, static_cast<std::streamsize>(size * nmemb));
  return nmemb;
}

size_t appendToString(char* data, size_t size, size_t nmemb, void* userp) {
  auto* out = static_cast<std::string*>(userp);
  if (data == nullptr || out == nullptr) return static_cast<size_t>(-1);
  out->append(data, size * nmemb);
  return nmemb;
}

// Reads the decimal digits at the start of text (after blanks); -1 when there are none
// or the number does not fit.
int64_t readDecimal(const std::string& text, size_t from) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  int64_t value = 0;
  size_t digits = 0;
  for (; from < text.size() && text[from] >= '0' && text[from] <= '9'; ++from, ++digits) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (text[from] - '0');
  }
  return digits == 0 ? -1 : value;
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

CLibcurlTool::CLibcurlTool(CURL* handle) : m_curl(handle) {}

CLibcurlTool::~CLibcurlTool() {
  if (m_curl != nullptr) curl_easy_cleanup(m_curl);
}

CURLcode CLibcurlTool::httpDownloadContent(const char* url, int64_t start, int64_t end, CDownloadThread* thread) {
  const std::string range = std::to_string(start) + "-" + std::to_string(end);
  CDownloadTask* task = thread != nullptr ? thread->downloadTask() : nullptr;
  LOG(INFO) << " Request Range: (" << (task != nullptr ? task->id.load() : 0) << ", " << (end - start) << ") "
            << range;
  if (m_curl == nullptr || thread == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  thread->beginResponse(start);
  curl_easy_reset(m_curl);
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, USER_AGENT_LINE));
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(m_curl, option, value);
  };
  set(CURLOPT_URL, url);
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_RANGE, range.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
  set(CURLOPT_WRITEDATA, static_cast<void*>(thread));
  set(CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(thread));
  set(CURLOPT_TIMEOUT, 20L);
  set(CURLOPT_CONNECTTIMEOUT, 3L);
  set(CURLOPT_BUFFERSIZE, RANGE_RECEIVE_BUFFER);
  if (code != CURLE_OK) {
    figureError(code);
    return code;
  }
  code = curl_easy_perform(m_curl);
  // The list dies with this call; the handle must not keep pointing at it.
  curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
  // What arrived before the transfer ended, well or not, goes to disk now.
  size_t received = 0, written = 0;
  if (!flushPending(*thread, received, written)) {
    logWriteError(*thread, received, written);
    if (code == CURLE_OK) code = CURLE_WRITE_ERROR;
  }
  if (code != CURLE_OK) figureError(code);
  return code;
}

bool CLibcurlTool::flushPending(CDownloadThread& thread, size_t& received, size_t& written) {
  std::string& pending = thread.response().pending;
  CDownloadTask* task = thread.downloadTask();
  received = pending.size();
  written = 0;
  if (pending.empty()) return true;
  const int64_t pos = task->DownloadedPos.load();
  pwriteAll(thread.fd(), pending.data(), pending.size(), pos, written);
  if (written > 0) task->DownloadedPos.store(pos + static_cast<int64_t>(written));
  pending.clear();
  return written == received;
}

void CLibcurlTool::logWriteError(CDownloadThread& thread, size_t received, size_t written) {
  CDownloadTask* task = thread.downloadTask();
  LOG(INFO) << " Thread: " << task->id.load() << " Write Error. Task id：" << task->id.load()
            << " Download to:" << task->DownloadedPos.load() << " Receive:" << received << " Write:" << written
            << " Task EndPos:" << task->EndPos;
}

// The options shared by the header probe and the body GET; both collect into stream.
CURLcode CLibcurlTool::configureGet(const char* url, std::ostringstream& stream, bool headersOnly, long timeout) {
  curl_easy_reset(m_curl);
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(m_curl, option, value);
  };
  set(CURLOPT_URL, url);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_NOBODY, headersOnly ? 1L : 0L);
  set(CURLOPT_HEADER, headersOnly ? 1L : 0L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_WRITEFUNCTION, &appendToStream);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&stream));
  set(CURLOPT_TIMEOUT, timeout);
  return code;
}

CURLcode CLibcurlTool::httpGet(const char* url, char* headerBuffer, long& statusCode) {
  if (m_curl == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  std::ostringstream stream;
  CURLcode code = configureGet(url, stream, true, 30L);
  if (code != CURLE_OK) {
    figureError(code);
    return code;
  }
  code = curl_easy_perform(m_curl);
  curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &statusCode);
  if (headerBuffer != nullptr) {
    const std::string text = stream.str();
    const size_t length = std::min(text.size(), HEADER_BUFFER_SIZE - 1);
    std::memcpy(headerBuffer, text.data(), length);
    headerBuffer[length] = '\0';
  }
  if (code != CURLE_OK) figureError(code);
  return code;
}

CURLcode CLibcurlTool::httpGet(const char* url, std::string& body) {
  if (m_curl == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  std::ostringstream stream;
  CURLcode code = configureGet(url, stream, false, 5L);
  if (code != CURLE_OK) return code;
  code = curl_easy_perform(m_curl);
  body = stream.str();
  return code;
}

int CLibcurlTool::HttpPost(const std::string& url, const std::string& body, std::string& response) {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  CURL* curl = handle.get();
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  set(CURLOPT_POSTFIELDS, body.c_str());
  set(CURLOPT_WRITEFUNCTION, &appendToString);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&response));
  set(CURLOPT_TIMEOUT, 10L);
  set(CURLOPT_CONNECTTIMEOUT, 8L);
  if (code != CURLE_OK) {
    figureError(code);
    return code;
  }
  return curl_easy_perform(curl);
}

std::string CLibcurlTool::errorText(CURLcode code) {
  switch (static_cast<int>(code)) {
    case 1: return " ProtoControl Unsupport!";
    case 2: return " Init Failed!";
    case 3: return " Curl RemotePath Error";
    case 4: return " libcurl InitFailed，Please Try again!";
    case 5: return " Cannt resovlve proxy!";
    case 6: return " cannt resovlve server!";
    case 7: return " Curl Connect Server Error";
    case 8: return " FTP服务器非法回复";
    case 9: return " Acess Denied!";
    case 10: return " FTP连接失败";
    case 11: return " FTP服务器未知回复";
    case 12: return " FTP连接超时";
    case 13:
    case 14: return " Curl unknow error!";
    case 15: return " 内部故障";
    case 16: return " HTTP2错误";
    case 17: return " FTP获取传输类型失败";
    case 18: return " 服务器返回文件大小非法";
    case 22: return " HTTP请求错误";
    case 23: return " 接收数据错误";
    case 25: return " 上传数据错误";
    case 26: return " 本地文件读取错误";
    case 27: return " 内存不足";
    case 28: return " Curl Time out";
    case 30: return " FTP端口失败";
    case 33: return " 请求的数据范围错误";
    default: return " Curl Else Error: " + std::to_string(static_cast<int>(code));
  }
}

int CLibcurlTool::figureError(CURLcode code) {
  LOG(INFO) << errorText(code);
  return 1;
}

size_t CLibcurlTool::downloadFunc(char* data, size_t size, size_t nmemb, void* userp) {
  auto* thread = static_cast<CDownloadThread*>(userp);
  CDownloadTask* task = thread->downloadTask();
  const size_t bytes = size * nmemb;
  CDownloadThread::Response& response = thread->response();
  // Only a 206 whose Content-Range starts where we asked, or a whole body asked from
  // byte 0, belongs at this task's offset; anything else would put the wrong bytes there.
  const bool placed = (response.status == 206 && response.rangeStartMatches) ||
                      (response.status == 200 && response.requestedStart == 0);
  if (!placed) {
    if (!response.refusalLogged) {
      LOG(INFO) << " Thread: " << task->id.load() << " refuses response " << response.status
                << " for a request from " << response.requestedStart;
      response.refusalLogged = true;
    }
    return 0;
  }
  // Bytes past the task's last byte are not taken; the rest is gathered and written
  // in batches at the position that follows what is already on disk.
  std::string& pending = response.pending;
  const int64_t pos = task->DownloadedPos.load() + static_cast<int64_t>(pending.size());
  const int64_t room = task->FinishPos() - pos;
  const size_t wanted = room <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(bytes)));
  if (pending.capacity() < WRITE_BATCH) pending.reserve(WRITE_BATCH);
  pending.append(data, wanted);
  if (pending.size() >= WRITE_BATCH) {
    size_t received = 0, written = 0;
    if (!flushPending(*thread, received, written)) {
      logWriteError(*thread, received, written);
      return 0;
    }
  }
  if (wanted != bytes) logWriteError(*thread, bytes, wanted);
  return wanted / (size == 0 ? 1 : size);
}

size_t CLibcurlTool::HeaderCallback(char* line, size_t size, size_t nmemb, void* userp) {
  const size_t length = size * nmemb;
  auto* thread = static_cast<CDownloadThread*>(userp);
  CDownloadTask* task = thread != nullptr ? thread->downloadTask() : nullptr;
  if (line == nullptr || task == nullptr) return length;
  const std::string text(line, length);
  CDownloadThread::Response& response = thread->response();

  // Each response of a redirect chain starts with its status line.
  if (text.rfind("HTTP/", 0) == 0) {
    const size_t space = text.find(' ');
    const int64_t status = space == std::string::npos ? -1 : readDecimal(text, space + 1);
    response.status = status < 0 ? 0 : static_cast<long>(status);
    response.rangeStartMatches = false;
    return length;
  }
  if (task->ContentLength == 0) return length;

  if (size_t ray = text.find("CF-RAY:"); ray != std::string::npos) {
    const size_t dash = text.find('-', ray + 7);
    if (dash != std::string::npos) {
      const size_t end = text.find("\r\n", dash);
      extendTrail(*task, text.substr(dash + 1, end == std::string::npos ? std::string::npos : end - dash - 1), true);
    }
  } else if (size_t cache = text.find("CF-Cache-Status:"); cache != std::string::npos) {
    const size_t from = cache + 17;
    const size_t end = text.find("\r\n", from);
    if (from <= text.size())
      extendTrail(*task, text.substr(from, end == std::string::npos ? std::string::npos : end - from), false);
  } else if (size_t range = text.find("Content-Range"); range != std::string::npos) {
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
      LOG(INFO) << " HeaderCallback error2: " << text;
      return 0;
    }
    const int64_t total = readDecimal(text, slash + 1);
    if (total != task->ContentLength) {
      LOG(INFO) << " HeaderCallback error1: " << task->ContentLength << " != " << text;
      return 0;
    }
    // "bytes A-B/T": A must be the byte we asked for.
    const size_t digit = text.find_first_of("0123456789", range);
    const int64_t first = digit == std::string::npos || digit > slash ? -1 : readDecimal(text, digit);
    if (first != response.requestedStart) {
      LOG(INFO) << " HeaderCallback error3: range starts at " << first << ", asked " << response.requestedStart;
      return 0;
    }
    response.rangeStartMatches = true;
  }
  return length;
}
