#include "install/DownloadInfo.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "config/CConfigure.h"
#include "config/SignedReply.h"
#include "engine/CLibcurlTool.h"
#include "platform/Clock.h"
#include "platform/Endpoints.h"
#include "platform/Logging.h"
#include "platform/PublisherPins.h"
#include "platform/ReplySignature.h"
#include "platform/TelemetrySink.h"

namespace install {

bool IsChinaSite(int siteId) {
  switch (siteId) {
    case 54:
    case 93:
    case 118:
    case 127:
    case 133:
    case 290: return true;
    default: return false;
  }
}

// The test environment takes precedence over the site, so a China site under test still gets the
// region "test".
std::string DownloadInfoUrl(int languageId, int downloaderId, int siteId, bool testEnv, float osVersion,
                            std::string& region) {
  std::string base;
  if (testEnv) {
    region = "test";
    base = platform::Endpoint("update_service_test");
  } else if (IsChinaSite(siteId)) {
    region = "cn";
    base = platform::Endpoint("update_service_cn");
    // Without an endpoint of its own, a China site uses the general one; region stays "cn", so the
    // log shows the site's region and not the address used.
    if (base.empty()) base = platform::Endpoint("update_service");
  } else {
    region = "com";
    base = platform::Endpoint("update_service");
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  char query[256];
  // Version 6.1 adds "&package_type=5", 10.0 does not. The fixed text takes at most 63 characters
  // and three ints at most 33, so the buffer cannot cut the query.
  std::snprintf(query, sizeof query, "/queryDownloader?LanguageId=%d&SoftWareID=%d&SiteID=%d%s", languageId,
                downloaderId, siteId, osVersion < 10.0f ? "&package_type=5" : "");
  return base + query;
}

std::optional<std::string> CutDownloaderElement(const std::string& body) {
  static const std::string OPEN = "<Downloader>", CLOSE = "</Downloader>";
  const size_t start = body.find(OPEN);
  if (start == std::string::npos) return std::nullopt;
  // Searching behind the opening tag ignores a stray closing tag before it. The opening tag must
  // match exactly: one with attributes is not found.
  const size_t end = body.find(CLOSE, start + OPEN.size());
  if (end == std::string::npos) return std::nullopt;
  return body.substr(start, end + CLOSE.size() - start);
}

namespace {

// Said once a run: what the product builder pinned, or that nothing is.
void LogPinning(size_t replyKeys) {
  static std::once_flag once;
  std::call_once(once, [replyKeys] {
    const platform::PublisherPins pins = platform::PinnedPublisherKeys();
    if (replyKeys == 0 && !pins.pinned) {
      LOG(INFO) << " The download information and the publisher are not pinned";
      return;
    }
    LOG(INFO) << " Download information: "
              << (replyKeys ? "signed by one of " + std::to_string(replyKeys) + " packed keys"
                            : std::string("not pinned"))
              << "; publisher: "
              << (pins.pinned ? "one of " + std::to_string(pins.keys.size()) + " pinned keys"
                              : std::string("not pinned"));
  });
}

}  // namespace

web_page::Kind getDownloadInfoXml(const std::shared_ptr<platform::Session>& session, CConfigure& configure, bool sync,
                                  bool testEnv, float osVersion, const std::string& osName, std::mutex* storeLock) {
  platform::IClock& clock = session->Clock();
  const int64_t startTick = clock.TickMs();
  const ConfigureData cfg = configure.snapshot();
  std::string region;
  std::string url = DownloadInfoUrl(cfg.languageId, cfg.downloaderId, cfg.siteId, testEnv, osVersion, region);
  // With reply keys packed, each request carries a nonce of its own that a service
  // signing each answer echoes inside the signed element.
  const std::vector<std::string> replyKeys = platform::PackedReplyKeys();
  LogPinning(replyKeys.size());
  std::string nonce;
  if (!replyKeys.empty()) {
    nonce = platform::NewReplyNonce();
    url += "&nonce=" + nonce;
  }

  std::string body;
  std::string contentType;
  long status = 0;
  CURLcode code;
  {
    TransferOptions options;
    options.session = session;
    CLibcurlTool tool(curl_easy_init(), options);
    code = tool.httpGet(url.c_str(), body);
    const char* type = nullptr;
    if (tool.handle() != nullptr && curl_easy_getinfo(tool.handle(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK &&
        type != nullptr)
      contentType = type;
    if (tool.handle() != nullptr) curl_easy_getinfo(tool.handle(), CURLINFO_RESPONSE_CODE, &status);
  }
  auto& telemetry = session->Telemetry();
  if (code == CURLE_COULDNT_RESOLVE_HOST) telemetry.AddUserLog("Other", "FlowError", "DL003", false);
  if (code == CURLE_OPERATION_TIMEDOUT) telemetry.AddUserLog("Other", "FlowError", "DL002", false);
  char version[32];
  std::snprintf(version, sizeof version, "%.1f", osVersion);
  LOG(INFO) << " GetCbsInfo New interface(" << region << "): " << static_cast<int>(code) << ", " << body.size() << ", "
            << osName << ", " << version;
  const int64_t seconds = (clock.TickMs() - startTick) / 1000;
  telemetry.AddUserLog("Other", sync ? "SyncGetCbsTime" : "AsyncGetCbsTime", std::to_string(seconds).c_str(), false);

  // A reply without a whole element keeps the earlier one. So does one that did not
  // arrive whole (an error, a time-out, longer than the bound): part of a reply is no reply.
  std::optional<std::string> element = code == CURLE_OK ? CutDownloaderElement(body) : std::nullopt;
  // A whole element is the service's answer whatever its label; anything else that
  // came whole is a network's sign-in page, a proxy's error page, or nothing.
  web_page::Kind kind = web_page::Kind::NONE;
  if (code == CURLE_OK && !element && status >= 200 && status < 300) {
    if (body.empty()) kind = web_page::Kind::EMPTY;
    else if (web_page::IsHtmlContentType(contentType) || web_page::BeginsLikeWebPage(body)) kind = web_page::Kind::HTML;
  }
  if (kind != web_page::Kind::NONE) {
    LOG(INFO) << " update service answered with " << (kind == web_page::Kind::HTML ? "a web page" : "nothing")
              << " instead of the download information";
    telemetry.AddUserLog("Other", "FlowError", kind == web_page::Kind::HTML ? WEB_PAGE_LABEL : EMPTY_FILE_LABEL, false);
  }
  // A reply that the packed keys do not vouch for is not used: the configuration then
  // comes from what was accepted before or from the embedded file, as when the service
  // cannot be reached.
  std::optional<uint64_t> acceptedSerial;
  if (element && !replyKeys.empty()) {
    const reply_trust::Check check = reply_trust::CheckReply(
        body, *element,
        {replyKeys, nonce,
         std::chrono::duration_cast<std::chrono::seconds>(platform::Clock().Now().time_since_epoch()).count(),
         cfg.downloaderId, reply_trust::HighestSerial(cfg.downloaderId)});
    if (check.verdict == reply_trust::Verdict::Accepted) {
      LOG(INFO) << " " << check.why;
      acceptedSerial = check.serial;
    } else {
      LOG(INFO) << " download information refused: " << check.why;
      telemetry.AddUserLog("Other", "FlowError", reply_trust::RefusalLabel(check.verdict), false);
      element.reset();
    }
  }
  std::unique_lock<std::mutex> lock;
  if (storeLock != nullptr) lock = std::unique_lock<std::mutex>(*storeLock);
  if (acceptedSerial) reply_trust::KeepSerial(cfg.downloaderId, *acceptedSerial);
  configure.setDownloadInfo(url, element ? std::move(element) : configure.getReplyText());
  return kind;
}

}  // namespace install
