#pragma once
// Thin layer over libcurl's easy interface: the ranged download of one task (handed
// to a receiver), a header probe, a body GET and a form POST.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "engine/RangeReceiver.h"
#include "engine/TransferOptions.h"
#include "platform/BoundedText.h"

class CLibcurlTool {
 public:
  static constexpr size_t HEADER_BUFFER_SIZE = 2000;
  // Header text a probe keeps: the last response of a redirect chain always whole.
  static constexpr size_t HEADER_BUDGET = 64 * 1024;
  // Header text a probe collects at most before it ends the transfer.
  static constexpr size_t HEADER_TEXT_LIMIT = 1024 * 1024;
  // Largest reply body kept: the update service's download information.
  static constexpr size_t MAX_REPLY_BYTES = 1024 * 1024;
  // Largest answer to a posted report (a short status text).
  static constexpr size_t MAX_POST_REPLY_BYTES = 64 * 1024;
  // Receive buffer of a ranged transfer: libcurl's 16 KiB pieces each cost a poll and
  // a recv.
  static constexpr long RANGE_RECEIVE_BUFFER = 512L * 1024;
  static constexpr const char* USER_AGENT_LINE =
      "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/62.0.3202.75 Safari/537.36";

  // Takes ownership of the handle; a null handle is allowed and makes every
  // transfer on it answer CURLE_FAILED_INIT.
  explicit CLibcurlTool(CURL* handle, TransferOptions options = {});
  ~CLibcurlTool();
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // Downloads bytes start..end (inclusive) of url into the receiver.
  CURLcode httpDownloadContent(const char* url, int64_t start, int64_t end, IRangeReceiver* receiver);
  // Header probe: the headers of every response of the redirect chain go into
  // headerBuffer (HEADER_BUFFER_SIZE bytes, always terminated).
  CURLcode httpGet(const char* url, char* headerBuffer, long& statusCode);
  // Header probe into a string: every response of the chain within HEADER_BUDGET, the
  // earliest dropped first.
  CURLcode httpGet(const char* url, std::string& headers, long& statusCode);
  // GET of byte 0 only (for servers that refuse HEAD): headers of every response, the
  // last status, and the URL the redirects ended at.
  CURLcode httpGetFirstByte(const char* url, std::string& headers, long& statusCode, std::string& effectiveUrl);
  // Body GET: a body longer than maxBytes ends the transfer (CURLE_WRITE_ERROR, logged)
  // and body holds only what fitted.
  CURLcode httpGet(const char* url, std::string& body, size_t maxBytes = MAX_REPLY_BYTES);
  // The same bound for the answer to a POST.
  int HttpPost(const std::string& url, const std::string& body, std::string& response,
               size_t maxBytes = MAX_POST_REPLY_BYTES);

  static void figureError(CURLcode code);
  // The log text figureError writes for a code.
  static std::string errorText(CURLcode code);

  // libcurl's callbacks of a ranged transfer; both hand on to the receiver.
  static size_t downloadFunc(char* data, size_t size, size_t nmemb, void* userp);
  static size_t HeaderCallback(char* line, size_t size, size_t nmemb, void* userp);

  CURL* handle() const { return curl_; }

 private:
  CURLcode configureGet(const char* url, platform::BoundedText& sink, bool headersOnly, long timeout);
  CURL* curl_;
  TransferOptions options_;
};
