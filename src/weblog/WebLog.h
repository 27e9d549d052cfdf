#pragma once
// The reporting library's object: the machine's reporting identity, product data
// reports, GA4 requests and usage records.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "weblog/CurlHttpClient.h"
#include "weblog/IWebLog.h"

namespace weblog {

// A GET through the reporting service's conventions (browser-like headers, 6 s
// limits, system proxy from the environment). 0 and the body on status 200, else -1.
WEBLOG_API int HttpGetText(const std::string& url, std::string& text);

// The process-wide session id of the product data reports.
WEBLOG_API std::string SessionId();

class WEBLOG_API WebLog final : public IWebLog {
 public:
  WebLog();
  ~WebLog() = default;

  int AddUsageRecord(int operation, int result, const char* resultData, int softwareId, int languageId, int siteId,
                     const char* currentVersion, const char* regEmail, int activityId, int versionId) override;
  int GetIdentity(const char** guid, const char** userId) override;
  int SoftDataReport(const char* document) override;
  int PostGA4(const char* query) override;

  // The steps of GetIdentity, open for tests.
  void ResolveServiceBase();
  int QueryUserId();
  int CreateIdentity();
  void LookupLocation();

  std::string ServiceBase() const;
  std::string Country() const;
  std::string City() const;
  std::string PublicAddress() const;
  std::string VolumeUid();
  std::string OsVersionText() const;
  int64_t ReportTimestampMs() const;

 private:
  std::string ProxyFromFile() const;

  const std::filesystem::path startFolder_;
  const int64_t startTick_;
  mutable std::mutex mutex_;  // identity, location, service base, volume uid
  std::string serviceBase_;
  std::string guid_, userId_;
  std::string publicAddress_, country_, city_;
  std::string volumeUid_;
  uint32_t useTime_ = 0;
  CurlHttpClient client_;
};

}  // namespace weblog
