// The size probe of CDownloadTaskManager: the header request and its redirect walk,
// the first-byte request for servers that refuse HEAD, the CDN report, and what a
// failed probe tells the download's owner.
#include <curl/curl.h>

#include <algorithm>
#include <set>

#include "engine/CDownloadTaskManager.h"
#include "engine/CLibcurlTool.h"
#include "engine/HttpHeaders.h"
#include "platform/Logging.h"

namespace {

// A Location value may be relative; the next probe needs the whole URL.
std::string resolveUrl(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  std::string result = location;
  if (url != nullptr && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* whole = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &whole, 0) == CURLUE_OK && whole != nullptr) result = whole;
    curl_free(whole);
  }
  curl_url_cleanup(url);
  return result;
}

}  // namespace

// The CDN's headers wherever the chain has them first: an edge that redirects to the
// file tells its cache status on the redirect.
void CDownloadTaskManager::reportCdn(const http_headers::HeaderBlock& block, std::string& cdnStatus) const {
  auto first = [&](std::string_view name) {
    const http_headers::Response* response = block.FirstWith(name);
    return response == nullptr ? std::nullopt : response->RawValue(name);
  };
  const std::optional<std::string> cacheStatus = first("CF-Cache-Status");
  const std::optional<std::string> ray = first("CF-RAY");
  const size_t dash = ray ? ray->find('-') : std::string::npos;
  const std::optional<std::string> xcache = first("X-Cache");
  auto& telemetry = context_.Telemetry();
  if (cacheStatus && dash != std::string::npos) {
    // The cache status keeps the blank after its colon, as the reports have always shown it.
    const std::string& value = *cacheStatus;
    const std::string colo = ray->substr(dash + 1);
    LOG(INFO) << " Cdn result: " << value << ", " << colo;
    telemetry.AddUserLog("Download", "3.CDNStatus", (colo + "/" + value).c_str(), false);
  } else if (xcache && !xcache->empty() && xcache->front() == ' ') {
    cdnStatus = xcache->substr(1);
    LOG(INFO) << " Cdn result: " << cdnStatus;
    telemetry.AddUserLog("Download", "3.CDNStatus", cdnStatus.c_str(), false);
  }
}

// The file's size from the last response's headers: the total of Content-Range when
// there is one, else Content-Length; 0 when neither is there.
int64_t CDownloadTaskManager::sizeFromHeaders(const http_headers::Response& response) {
  if (const auto range = response.ContentRange()) return std::max<int64_t>(range->total, 0);
  return response.ContentLength().value_or(0);
}

// A server that refuses HEAD is asked for the first byte with a GET instead: a 206
// tells the size in Content-Range, a 200 (ranges ignored) in Content-Length.
int64_t CDownloadTaskManager::probeWithFirstByte(CLibcurlTool& tool, int& code, std::string& cdnStatus) {
  LOG(INFO) << " size probe refused, asking for the first byte";
  std::string headers;
  std::string effectiveUrl;
  long status = 0;
  code = tool.httpGetFirstByte(remotePath_.c_str(), headers, status, effectiveUrl);
  if (code != CURLE_OK || (status != 200 && status != 206)) {
    noteProbeAnswer(code, status);
    cdnStatus.clear();
    return 0;
  }
  // Only the last response speaks about the file: a proxy's 407 before it, or a
  // redirect, carries a page and a length of its own.
  const http_headers::HeaderBlock block = http_headers::HeaderBlock::Parse(headers);
  const http_headers::Response& last = block.Last();
  reportCdn(block, cdnStatus);
  if (answeredWithoutFile(last)) {
    cdnStatus.clear();
    return 0;
  }
  const int64_t size = sizeFromHeaders(last);
  if (size <= 0) return 0;
  if (!effectiveUrl.empty()) remotePath_ = effectiveUrl;
  LOG(INFO) << " Get Contentlength = " << size;
  context_.Telemetry().SetCachedValue(remotePath_, size);
  return size;
}

int64_t CDownloadTaskManager::getContentLength(int& code, std::string& cdnStatus, bool useCache) {
  auto& telemetry = context_.Telemetry();
  sizeFromCache_ = false;
  if (const int64_t cached = useCache ? telemetry.GetCachedValue(remotePath_) : 0; cached != 0) {
    cdnStatus.clear();
    sizeFromCache_ = true;
    return cached;
  }
  code = CURLE_OK;
  probeRequests_ = 0;
  probeFound_ = web_page::Kind::NONE;
  probeAnswerFinal_ = false;
  CLibcurlTool tool(curl_easy_init(), context_.transfer);
  int64_t attempts = 0;
  int hops = 0;
  std::set<std::string> visited{remotePath_};
  for (;;) {
    LOG(INFO) << " before getContentLength GetHeader";
    std::string headers;
    long status = 0;
    const int64_t probeStartTick = context_.Clock().TickMs();
    code = tool.httpGet(remotePath_.c_str(), headers, status);
    LOG(INFO) << " after getContentLength GetHeader";
    ++attempts;
    const http_headers::HeaderBlock block = http_headers::HeaderBlock::Parse(headers);
    const http_headers::Response& last = block.Last();
    const int requests = block.Responses();
    probeRequests_ += requests;
    reportCdn(block, cdnStatus);

    // Any error status to HEAD (403, 404, 405, 501: signed links often allow GET only).
    if (code == CURLE_OK && status >= 400) return probeWithFirstByte(tool, code, cdnStatus);
    if (status != 200) {
      noteProbeAnswer(code, status);
      cdnStatus.clear();
      return 0;
    }
    // A Location anywhere in the chain: the walk goes on from the first one, hop by
    // hop, so that the tasks get the URL that answers directly.
    if (const http_headers::Response* hop = block.FirstWith("Location")) {
      remotePath_ = resolveUrl(remotePath_, hop->Location());
      // A chain that comes back to a URL already asked is a loop: walking on only
      // asks the same server the same questions.
      if (!visited.insert(remotePath_).second) {
        LOG(INFO) << " Get Contentlength = " << 0 << ", redirect loop back to " << remotePath_;
        code = CURLE_TOO_MANY_REDIRECTS;
        cdnStatus.clear();
        return 0;
      }
      if (++hops > MAX_PROBE_HOPS) {
        LOG(INFO) << " Get Contentlength = " << 0 << ", redirect walk longer than " << MAX_PROBE_HOPS << " hops";
        cdnStatus.clear();
        return 0;
      }
      if (code != CURLE_TOO_MANY_REDIRECTS) continue;
      if (attempts < SIZE_PROBE_ATTEMPTS) {
        paceAfterFailure(probeStartTick, requests);
        continue;
      }
      LOG(INFO) << " Get Contentlength = " << 0 << ", error CURLE_TOO_MANY_REDIRECTS";
      cdnStatus.clear();
      return 0;
    }
    if (answeredWithoutFile(last)) {
      cdnStatus.clear();
      return 0;
    }
    const int64_t size = sizeFromHeaders(last);
    if (size <= 0) return 0;
    LOG(INFO) << " Get Contentlength = " << size;
    telemetry.SetCachedValue(remotePath_, size);
    return size;
  }
}

bool CDownloadTaskManager::answeredWithoutFile(const http_headers::Response& response) {
  const std::string contentType = response.ContentType();
  if (web_page::IsHtmlContentType(contentType)) {
    probeFound_ = web_page::Kind::HTML;
    LOG(INFO) << " size probe answered with a web page (" << contentType << ") instead of the file: " << remotePath_;
    return true;
  }
  if (!response.Has("Content-Range") && response.ContentLength() == 0) {
    probeFound_ = web_page::Kind::EMPTY;
    LOG(INFO) << " size probe answered with an empty file: " << remotePath_;
    return true;
  }
  return false;
}

void CDownloadTaskManager::noteProbeAnswer(int code, long status) const {
  // A 407 is the proxy's, not the server's: the proxy's login decides (a new login in the
  // box may pass).
  probeAnswerFinal_ =
      (code == CURLE_OK && IsFinalHttpStatus(status) && status != 407) || code == CURLE_PEER_FAILED_VERIFICATION;
  if (!context_.findings) return;
  if (code == CURLE_OK && status >= 400) context_.findings->httpStatus.store(status);
  else if (code != CURLE_OK && status == 0) context_.findings->transferCode.store(code);
}

EnumErrorCode CDownloadTaskManager::probeFailure(int code) const {
  if (probeFound_ == web_page::Kind::HTML) return EC_WEB_PAGE;
  if (probeFound_ == web_page::Kind::EMPTY) return EC_EMPTY_FILE;
  return code == CURLE_TOO_MANY_REDIRECTS ? EC_TOO_MANY_REDIRECTS : EC_GET_SIZE_FAILED;
}

void CDownloadTaskManager::paceAfterFailure(int64_t startTick, int requests) {
  platform::IClock& clock = context_.Clock();
  const int64_t wait = int64_t{requests} * platform::MIN_RETRY_PAUSE_MS - (clock.TickMs() - startTick);
  if (wait > 0) clock.SleepMs(std::min(wait, platform::MAX_RETRY_PAUSE_MS));
}

// The announced size decides how many tasks there are and how much is written: it is
// held against the size the configuration expects, the task bound and the free space
// before a single task (or a task-info file) exists.
EnumErrorCode CDownloadTaskManager::refuseSize(int64_t size) {
  const EnumErrorCode refused = sizeRefusal(size);
  sizeRefused_ = refused != EC_SUCCESS;
  return refused;
}

EnumErrorCode CDownloadTaskManager::sizeRefusal(int64_t size) {
  const int64_t expected = context_.expectedSize;
  if (expected > 0 && size != expected) {
    // A sign-in page or an error page served as a file: far smaller than the installer.
    if (size < expected / 2 && size <= WEB_PAGE_PEEK_BYTES && peekFindsWebPage(size)) return EC_WEB_PAGE;
    LOG(INFO) << " server announces " << size << " bytes, the configuration " << expected << ": nothing downloaded";
    return EC_GET_SIZE_FAILED;
  }
  if (size > MAX_DOWNLOAD_BYTES) {
    LOG(INFO) << " server announces " << size << " bytes, more than " << MAX_DOWNLOAD_BYTES
              << " that any download may take: nothing downloaded";
    return EC_GET_SIZE_FAILED;
  }
  const int64_t free = context_.FreeBytes(localPath_);
  if (free >= 0 && free < size) {
    LOG(INFO) << " not enough disk space for the download: " << free << " bytes free, " << size << " needed";
    return EC_NO_SPACE;
  }
  return EC_SUCCESS;
}

bool CDownloadTaskManager::peekFindsWebPage(int64_t size) {
  CLibcurlTool tool(curl_easy_init(), context_.transfer);
  std::string body;
  tool.httpGet(remotePath_.c_str(), body, static_cast<size_t>(size) + 1);
  if (!web_page::BeginsLikeWebPage(body)) return false;
  probeFound_ = web_page::Kind::HTML;
  LOG(INFO) << " size probe announced " << size << " bytes of a web page instead of the file: " << remotePath_;
  return true;
}
