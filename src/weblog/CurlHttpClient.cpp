#include "weblog/CurlHttpClient.h"

#include <memory>

#include "weblog/BoundedReply.h"
#include "weblog/PlainLog.h"

namespace {

// The number in brackets is the raw CURLcode, so a transfer that timed out is logged with "[28]".
void LogFailure(const char* what, CURLcode code) {
  weblog::PlainLog(std::string(what) + " [" + std::to_string(static_cast<int>(code)) + "]\n");
}

// unique_ptr does not call its deleter for null, so a handle that could not be created needs no
// check here.
struct HandleCloser {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFreer {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// An empty text hands the choice of proxy back to the program's host. Handles already opened keep
// the proxy they were given, because libcurl copies the string.
int CurlHttpClient::SetProxy(std::string proxy) {
  std::lock_guard lock(proxyMutex_);
  proxy_ = std::move(proxy);
  return 0;
}

// Every request gets a fresh handle, so concurrent requests share nothing but the
// result map.
CURL* CurlHttpClient::OpenHandle() {
  CURL* handle = curl_easy_init();
  if (!handle) {
    weblog::PlainLog("Failed to create CURL connection\n");
    return nullptr;
  }
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  weblog::Host().UseCertificates(handle);
  {
    std::lock_guard lock(proxyMutex_);
    if (!proxy_.empty()) {
      curl_easy_setopt(handle, CURLOPT_PROXY, proxy_.c_str());
      curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
  }
  CURLcode code;
  if ((code = curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L)) != CURLE_OK) {
    LogFailure("Failed to set connection time out", code);
  } else if ((code = curl_easy_setopt(handle, CURLOPT_TIMEOUT, 40L)) != CURLE_OK) {
    LogFailure("Failed to set time out", code);
  } else if ((code = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &weblog::BoundedReply::Append)) != CURLE_OK) {
    LogFailure("Failed to set CURLOPT_WRITEFUNCTION", code);
  } else if ((code = curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L)) != CURLE_OK) {
    LogFailure("Failed to CURLOPT_FOLLOWLOCATION", code);
  }
  // Worker threads must not get signals from name resolution time-outs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  return handle;
}

CURLcode CurlHttpClient::Perform(const std::string& url, const std::string& header, const std::string* body) {
  weblog::BoundedReply response;
  long status = 200;
  std::unique_ptr<CURL, HandleCloser> handle(OpenHandle());
  std::unique_ptr<curl_slist, ListFreer> headers;
  CURL* h = handle.get();

  // Each step in order; the first failure is logged and returned.
  auto step = [](CURLcode code, const char* what) {
    if (code != CURLE_OK) LogFailure(what, code);
    return code;
  };
  // libcurl keeps only a pointer to the list, so headers has to own it until the transfer is over.
  auto setHeaders = [&]() {
    headers.reset(curl_slist_append(nullptr, header.c_str()));
    return curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  };
  // A null handle makes the first step fail with libcurl's bad-argument code.
  CURLcode code = step(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), "Failed to set CURLOPT_URL");
  if (code != CURLE_OK) return code;
  if (!body) {
    // CURLE_OK is zero, so the first step with another code ends the || chain, and code still
    // holds it for the return.
    if ((code = step(curl_easy_setopt(h, CURLOPT_WRITEDATA, &response), "Failed to set CURLOPT_WRITEDATA")) ||
        (code = step(setHeaders(), "Failed to set CURLOPT_HTTPHEADER")) ||
        (code = step(curl_easy_setopt(h, CURLOPT_POST, 0L), "Failed to set CURLOPT_POST")))
      return code;
  } else {
    if ((code = step(setHeaders(), "Failed to set CURLOPT_HTTPHEADER")) ||
        (code = step(curl_easy_setopt(h, CURLOPT_POST, 1L), "Failed to set CURLOPT_POST")))
      return code;
    // The length first, so a body may hold any bytes.
    code = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // The body is not copied here: the caller's string must stay alive and unchanged until the
    // transfer ends.
    if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    if ((code = step(code, "Failed to set CURLOPT_POSTFIELDS")) ||
        (code = step(curl_easy_setopt(h, CURLOPT_WRITEDATA, &response), "Failed to set CURLOPT_WRITEDATA")))
      return code;
  }
  code = Send(h, url, response);
  // Append refuses the chunk that would pass the bound. With a plain curl_easy_perform this gives
  // two log lines: this one with 262144, then "Failed to perform request [23]".
  if (response.over)
    weblog::PlainLog("Reply longer than " + std::to_string(weblog::MAX_REPLY_BYTES) + " bytes, not used\n");
  if ((code = step(code, "Failed to perform request")) ||
      (code = step(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), "Failed to perform request")))
    return code;

  // Reached with any HTTP status, a 404 included, since only libcurl errors return earlier. A
  // failed request leaves this thread's previous result in place.
  std::lock_guard lock(resultsMutex_);
  results_[std::this_thread::get_id()] = Result{std::move(response.text), static_cast<int>(status)};
  return CURLE_OK;
}

// The proxy given to the client is used as it is; otherwise the program's proxies.
CURLcode CurlHttpClient::Send(CURL* handle, const std::string& url, weblog::BoundedReply& response) {
  bool ownProxy;
  {
    std::lock_guard lock(proxyMutex_);
    ownProxy = !proxy_.empty();
  }
  if (ownProxy) return curl_easy_perform(handle);
  // The restart function resets response in place, both text and flag, so a new try does not
  // append to the last one's output. The handle already holds the address of this object as its
  // write data.
  return weblog::Host().PerformRequest(handle, url, [&] { response = weblog::BoundedReply(); });
}

CURLcode CurlHttpClient::Get(const std::string& url, const std::string& header) {
  return Perform(url, header, nullptr);
}

CURLcode CurlHttpClient::Post(const std::string& url, const std::string& header, const std::string& body) {
  return Perform(url, header, &body);
}

// Returns a copy made under the lock, or an empty text with status 0 when this thread has no
// stored result.
CurlHttpClient::Result CurlHttpClient::LastResult() const {
  std::lock_guard lock(resultsMutex_);
  auto it = results_.find(std::this_thread::get_id());
  return it == results_.end() ? Result{} : it->second;
}

int CurlHttpClient::GetResponseCode() const { return LastResult().status; }

std::string CurlHttpClient::GetResponse() const { return LastResult().response; }
