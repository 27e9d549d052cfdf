#pragma once
// The reporting library's small HTTP client: one GET and one POST with one header
// line each. It remembers the answer of each calling thread's last successful
// request, so several threads can share one client and each reads its own result.
#include <curl/curl.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "weblog/BoundedReply.h"
#include "weblog/IWebLog.h"

class WEBLOG_API CurlHttpClient {
 public:
  struct Result {
    std::string response;
    int status = 0;
  };

  CurlHttpClient() = default;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  int SetProxy(std::string proxy);
  CURLcode Get(const std::string& url, const std::string& header);
  CURLcode Post(const std::string& url, const std::string& header, const std::string& body);

  Result LastResult() const;
  int GetResponseCode() const;
  std::string GetResponse() const;

 private:
  CURL* OpenHandle();
  CURLcode Send(CURL* handle, const std::string& url, weblog::BoundedReply& response);
  CURLcode Perform(const std::string& url, const std::string& header, const std::string* body);

  mutable std::mutex resultsMutex_;
  std::map<std::thread::id, Result> results_;
  mutable std::mutex proxyMutex_;
  std::string proxy_;
};
