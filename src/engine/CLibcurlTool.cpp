#include "engine/CLibcurlTool.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <sstream>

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

void logOverLimit(const platform::BoundedText& sink) {
  if (sink.over) LOG(INFO) << " reply longer than " << sink.limit << " bytes, transfer ended and reply not used";
}

// Sets options one after the other; the first failure is kept and the rest skipped.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}
  template <class T>
  OptionSetter& operator()(CURLoption option, T value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  CURLcode code() const { return code_; }

 private:
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
};

// libcurl's progress call: a non-zero answer ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int stopWhenAsked(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(clientp)->load() ? 1 : 0;
}

// What every transfer shares: no signals; HTTP/1.1, which the ranged transfers are
// written for, even where the server offers HTTP/2; http and https only, for the
// request and for every redirect (a URL from a server must not reach file:// or any
// other protocol libcurl knows); the user's certificate store, or the extra trusted
// certificates in its place, if any; and the run's stop request.
void setCommon(OptionSetter& set, const TransferOptions& options) {
  const castore::Store& store = options.session->Certificates();
  set(CURLOPT_CAINFO, store.file.empty() ? nullptr : store.file.c_str());
  set(CURLOPT_CAPATH, store.dir.empty() ? nullptr : store.dir.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!options.caFile.empty()) set(CURLOPT_CAINFO, options.caFile.c_str());
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &stopWhenAsked);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(options.session->StopToken().get()));
}

// Header text of a probe: every response of the redirect chain, but never more than
// the budget; when it is too long the earliest responses go first, so the last
// response (the one that tells the size) always stays whole.
std::string boundedHeaders(const std::string& text) {
  size_t from = 0;
  while (text.size() - from > CLibcurlTool::HEADER_BUDGET) {
    const size_t next = text.find("\r\n\r\nHTTP/", from);
    if (next == std::string::npos) break;
    from = next + 4;
  }
  return text.substr(from, CLibcurlTool::HEADER_BUDGET);
}

// The body of a first-byte probe: one byte is enough; a server that ignores the
// range would send the whole file, so the transfer is ended after the first piece.
struct FirstByteSink {
  bool ended = false;
  static size_t write(char*, size_t size, size_t nmemb, void* userp) {
    static_cast<FirstByteSink*>(userp)->ended = true;
    return size * nmemb > 1 ? 0 : nmemb;
  }
};

}  // namespace

CLibcurlTool::CLibcurlTool(CURL* handle, TransferOptions options) : curl_(handle), options_(std::move(options)) {
  options_.ResolveSession();
}

CLibcurlTool::~CLibcurlTool() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

CURLcode CLibcurlTool::httpDownloadContent(const char* url, int64_t start, int64_t end, IRangeReceiver* receiver) {
  const std::string range = std::to_string(start) + "-" + std::to_string(end);
  LOG(INFO) << " Request Range: (" << (receiver != nullptr ? receiver->transferId() : 0) << ", "
            << static_cast<int32_t>(end - start) << ") " << range;
  if (curl_ == nullptr || receiver == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  receiver->beginTransfer(start);
  curl_easy_reset(curl_);
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, USER_AGENT_LINE));
  OptionSetter set(curl_);
  setCommon(set, options_);
  set(CURLOPT_URL, url);
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_RANGE, range.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
  set(CURLOPT_WRITEDATA, static_cast<void*>(receiver));
  set(CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(receiver));
  // A limit of silence, not of the whole request: on a slow line a 4 MiB range takes
  // longer than any fixed time, and must still finish.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, options_.silenceLimitSeconds);
  set(CURLOPT_CONNECTTIMEOUT, 3L);
  set(CURLOPT_BUFFERSIZE, RANGE_RECEIVE_BUFFER);
  CURLcode code = set.code();
  if (code != CURLE_OK) {
    figureError(code);
    return code;
  }
  // A try through another route starts the transfer afresh.
  code = options_.session->Perform(curl_, url, [&] { receiver->beginTransfer(start); });
  // The list dies with this call; the handle must not keep pointing at it.
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  // What arrived before the transfer ended, well or not, goes to disk now.
  if (!receiver->endTransfer() && code == CURLE_OK) code = CURLE_WRITE_ERROR;
  if (code != CURLE_OK) figureError(code);
  return code;
}

// The options shared by the header probe and the body GET; both collect into stream.
CURLcode CLibcurlTool::configureGet(const char* url, platform::BoundedText& sink, bool headersOnly, long timeout) {
  curl_easy_reset(curl_);
  OptionSetter set(curl_);
  setCommon(set, options_);
  set(CURLOPT_URL, url);
  set(CURLOPT_NOBODY, headersOnly ? 1L : 0L);
  set(CURLOPT_HEADER, headersOnly ? 1L : 0L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_WRITEFUNCTION, &platform::BoundedText::Append);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  set(CURLOPT_TIMEOUT, timeout);
  return set.code();
}

CURLcode CLibcurlTool::httpGet(const char* url, std::string& headers, long& statusCode) {
  if (curl_ == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  platform::BoundedText sink(HEADER_TEXT_LIMIT);
  CURLcode code = configureGet(url, sink, true, 30L);
  if (code != CURLE_OK) {
    figureError(code);
    return code;
  }
  code = options_.session->Perform(curl_, url, [&] { sink.Clear(); });
  logOverLimit(sink);
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &statusCode);
  headers = boundedHeaders(sink.text);
  if (code != CURLE_OK) figureError(code);
  return code;
}

CURLcode CLibcurlTool::httpGet(const char* url, char* headerBuffer, long& statusCode) {
  std::string headers;
  const CURLcode code = httpGet(url, headers, statusCode);
  if (headerBuffer != nullptr) {
    const size_t length = std::min(headers.size(), HEADER_BUFFER_SIZE - 1);
    std::memcpy(headerBuffer, headers.data(), length);
    headerBuffer[length] = '\0';
  }
  return code;
}

CURLcode CLibcurlTool::httpGetFirstByte(const char* url, std::string& headers, long& statusCode,
                                        std::string& effectiveUrl) {
  if (curl_ == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  curl_easy_reset(curl_);
  std::ostringstream stream;
  FirstByteSink sink;
  OptionSetter set(curl_);
  setCommon(set, options_);
  set(CURLOPT_URL, url);
  set(CURLOPT_RANGE, "0-0");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_HEADERFUNCTION, &appendToStream);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&stream));
  set(CURLOPT_WRITEFUNCTION, &FirstByteSink::write);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  set(CURLOPT_TIMEOUT, 30L);
  CURLcode code = set.code();
  if (code != CURLE_OK) {
    figureError(code);
    return code;
  }
  code = options_.session->Perform(curl_, url, [&] {
    stream.str({});
    sink.ended = false;
  });
  // Ending the body ourselves after the headers is this probe's normal end.
  if (code == CURLE_WRITE_ERROR && sink.ended) code = CURLE_OK;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &statusCode);
  char* last = nullptr;
  if (curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &last) == CURLE_OK && last != nullptr) effectiveUrl = last;
  headers = boundedHeaders(stream.str());
  if (code != CURLE_OK) figureError(code);
  return code;
}

CURLcode CLibcurlTool::httpGet(const char* url, std::string& body, size_t maxBytes) {
  if (curl_ == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  platform::BoundedText sink(maxBytes);
  CURLcode code = configureGet(url, sink, false, 5L);
  if (code != CURLE_OK) return code;
  code = options_.session->Perform(curl_, url, [&] { sink.Clear(); });
  logOverLimit(sink);
  body = std::move(sink.text);
  return code;
}

int CLibcurlTool::HttpPost(const std::string& url, const std::string& body, std::string& response, size_t maxBytes) {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  OptionSetter set(handle.get());
  setCommon(set, options_);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  set(CURLOPT_POSTFIELDS, body.c_str());
  // Appended to what the caller already holds, within the same bound.
  platform::BoundedText sink(maxBytes);
  sink.text = std::move(response);
  sink.limit = sink.text.size() + maxBytes;
  set(CURLOPT_WRITEFUNCTION, &platform::BoundedText::Append);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  set(CURLOPT_TIMEOUT, 10L);
  set(CURLOPT_CONNECTTIMEOUT, 8L);
  if (const CURLcode code = set.code(); code != CURLE_OK) {
    response = std::move(sink.text);
    figureError(code);
    return code;
  }
  const size_t kept = sink.text.size();
  const CURLcode code = options_.session->Perform(handle.get(), url, [&] {
    sink.text.resize(kept);
    sink.over = false;
  });
  logOverLimit(sink);
  response = std::move(sink.text);
  return code;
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

void CLibcurlTool::figureError(CURLcode code) { LOG(INFO) << errorText(code); }

size_t CLibcurlTool::downloadFunc(char* data, size_t size, size_t nmemb, void* userp) {
  const size_t bytes = size * nmemb;
  const size_t taken = static_cast<IRangeReceiver*>(userp)->onBody(data, bytes);
  return taken == bytes ? nmemb : taken / (size == 0 ? 1 : size);
}

size_t CLibcurlTool::HeaderCallback(char* line, size_t size, size_t nmemb, void* userp) {
  const size_t length = size * nmemb;
  if (line == nullptr || userp == nullptr) return length;
  return static_cast<IRangeReceiver*>(userp)->onHeaderLine(line, length) ? length : 0;
}
