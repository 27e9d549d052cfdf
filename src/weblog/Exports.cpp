// The library's C entry points.
#include <curl/curl.h>

#include <memory>
#include <new>
#include <thread>

#include "weblog/WebLog.h"

namespace {

void InitCurlOnce() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

extern "C" IWebLog* CreateExportObj() {
  InitCurlOnce();
  return new (std::nothrow) weblog::WebLog();
}

extern "C" void DestroyExportObj(IWebLog* obj) { delete static_cast<weblog::WebLog*>(obj); }

extern "C" int NSISLog(int operation, int softwareId, int languageId, int siteId) {
  InitCurlOnce();
  std::unique_ptr<weblog::WebLog> log(new (std::nothrow) weblog::WebLog());
  if (!log) return 0;
  // The record is sent in the background; the caller never waits for the network.
  std::thread([log = std::move(log), operation, softwareId, languageId, siteId] {
    const char* guid = nullptr;
    const char* userId = nullptr;
    try {
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (log->GetIdentity(&guid, &userId) == 0) {
          log->AddUsageRecord(operation, 1, "", softwareId, languageId, siteId, "", "", 0, 0);
          return;
        }
      }
    } catch (const std::bad_alloc&) {
      // The record is lost, the host process is not.
    }
  }).detach();
  return 0;
}
