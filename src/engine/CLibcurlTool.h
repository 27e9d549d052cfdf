#pragma once
// Thin layer over libcurl's easy interface: the ranged download of one task straight
// into the output file, a header probe, a body GET and a form POST.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

class CDownloadThread;

class CLibcurlTool {
 public:
  static constexpr size_t HEADER_BUFFER_SIZE = 2000;
  // Receive buffer of a ranged transfer, and how much received data is gathered before
  // one positional write: libcurl's 16 KiB pieces each cost a poll, a recv and a pwrite.
  static constexpr long RANGE_RECEIVE_BUFFER = 512L * 1024;
  static constexpr size_t WRITE_BATCH = 512 * 1024;
  static constexpr const char* USER_AGENT_LINE =
      "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/62.0.3202.75 Safari/537.36";

  // Takes ownership of the handle; a null handle is allowed and makes every
  // transfer on it answer CURLE_FAILED_INIT.
  explicit CLibcurlTool(CURL* handle);
  ~CLibcurlTool();
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // Downloads bytes start..end (inclusive) of url into the thread's task and file.
  CURLcode httpDownloadContent(const char* url, int64_t start, int64_t end, CDownloadThread* thread);
  // Header probe: the headers of every response of the redirect chain go into
  // headerBuffer (HEADER_BUFFER_SIZE bytes, always terminated).
  CURLcode httpGet(const char* url, char* headerBuffer, long& statusCode);
  CURLcode httpGet(const char* url, std::string& body);
  int HttpPost(const std::string& url, const std::string& body, std::string& response);

  static int figureError(CURLcode code);
  // The log text figureError writes for a code.
  static std::string errorText(CURLcode code);

  static size_t downloadFunc(char* data, size_t size, size_t nmemb, void* userp);
  // Writes the gathered bytes at DownloadedPos and moves it; false on a short write.
  static bool flushPending(CDownloadThread& thread, size_t& received, size_t& written);
  static void logWriteError(CDownloadThread& thread, size_t received, size_t written);
  static size_t HeaderCallback(char* line, size_t size, size_t nmemb, void* userp);

  CURL* handle() const { return m_curl; }

 private:
  CURLcode configureGet(const char* url, std::ostringstream& stream, bool headersOnly, long timeout);
  CURL* m_curl;
};
