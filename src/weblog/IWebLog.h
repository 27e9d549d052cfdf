#pragma once
// The reporting library's interface and its exported entry points. Programs reach
// the library through IWebLog; the objects are made and destroyed by the library
// itself (CreateExportObj / DestroyExportObj) so that each side frees its own memory.
#include <curl/curl.h>
#include <chrono>
#include <cstdint>

#include <filesystem>
#include <functional>
#include <string>

#define WEBLOG_API __attribute__((visibility("default")))

class IWebLog {
 public:
  // Sends one usage record to the reporting service: 0 when the service answered
  // with a non-empty body, else -1.
  virtual int AddUsageRecord(int operation, int result, const char* resultData, int softwareId, int languageId,
                             int siteId, const char* currentVersion, const char* regEmail, int activityId,
                             int versionId) = 0;
  // Makes sure the machine has a reporting identity. 0 and both texts (valid while the
  // object lives), or -1.
  virtual int GetIdentity(const char** guid, const char** userId) = 0;
  // Wraps a funnel document into a product data report and posts it: 0 on 200, the
  // transfer's error code when the request failed, otherwise status - 200.
  virtual int SoftDataReport(const char* document) = 0;
  // Sends one GA4 measurement request: 0 answered 204, -1 other status, -2 empty
  // query, -3 transfer failed.
  virtual int PostGA4(const char* query) = 0;

 protected:
  ~IWebLog() = default;  // destroyed through DestroyExportObj only
};

namespace weblog {

// What the library needs from the program that loads it: its settings, where it
// keeps the reporting identity, its clock, its network (proxies and certificate store)
// and a few facts about the machine. The
// library must not carry its own copy of the program's state (settings overrides,
// clock, logger), so the program hands these in. Without a host the library uses
// DefaultHost: no endpoints, no stored identity, the real clock and real facts.
class IWebLogHost {
 public:
  virtual ~IWebLogHost() = default;
  // A service endpoint or value by name (report_service, report_service_list,
  // collector, collector_test, geolocation, ga4_collect, public_ipv4); empty when unset.
  virtual std::string Endpoint(const std::string& name) = 0;
  // The stored identity; false unless both values were read.
  virtual bool ReadIdentity(std::string& guid, std::string& userId) = 0;
  // Stores the identity; a failed write is ignored by the caller.
  virtual bool WriteIdentity(const std::string& guid, const std::string& userId) = 0;
  virtual int64_t TickMs() = 0;
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Volume serial of the system volume as upper-case hex without leading zeros.
  virtual std::string VolumeSerial() = 0;
  // The system volume's identifier text (the root filesystem's UUID).
  virtual std::string VolumeGuid() = 0;
  // Twelve upper-case hex digits of the chosen adapter, empty when none qualifies.
  virtual std::string MacAddress() = 0;
  // Name of the running system.
  virtual std::string OsName() = 0;
  // Folder of the executable: the plain log lives in its "Logs" folder.
  virtual std::filesystem::path ModuleDir() = 0;
  // Performs a configured request through the program's proxies for url; restart
  // clears what a try collected before the next one. Without the program: libcurl's
  // own proxy (the environment), with every way of logging in to it.
  virtual CURLcode PerformRequest(CURL* handle, const std::string& /*url*/, const std::function<void()>& /*restart*/) {
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    return curl_easy_perform(handle);
  }
  // Gives a new handle the roots its secure requests trust (and none of libcurl's
  // built-in default).
  virtual CURLcode UseCertificates(CURL* handle) = 0;
};

// Facts read from the machine itself; endpoints empty, identity not stored.
class WEBLOG_API DefaultHost : public IWebLogHost {
 public:
  std::string Endpoint(const std::string& name) override;
  bool ReadIdentity(std::string& guid, std::string& userId) override;
  bool WriteIdentity(const std::string& guid, const std::string& userId) override;
  int64_t TickMs() override;
  std::chrono::system_clock::time_point Now() override;
  std::string VolumeSerial() override;
  std::string VolumeGuid() override;
  std::string MacAddress() override;
  std::string OsName() override;
  std::filesystem::path ModuleDir() override;
  // The machine's certificate store, looked up once per process.
  CURLcode UseCertificates(CURL* handle) override;
};

// Installs the host (nullptr: back to DefaultHost). Call before creating objects.
WEBLOG_API void SetHost(IWebLogHost* host);
WEBLOG_API IWebLogHost& Host();

}  // namespace weblog

extern "C" {
WEBLOG_API IWebLog* CreateExportObj();
WEBLOG_API void DestroyExportObj(IWebLog* obj);
WEBLOG_API int NSISLog(int operation, int softwareId, int languageId, int siteId);
}
