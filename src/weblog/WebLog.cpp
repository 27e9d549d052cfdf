#include "weblog/WebLog.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "weblog/BoundedReply.h"
#include "weblog/PercentEncode.h"
#include "weblog/PlainLog.h"
#include "weblog/ProductReport.h"

namespace weblog {
namespace {

constexpr const char* JSON_HEADER = "Content-Type:application/json; charset=utf-8";
constexpr int GET_TRIES = 3;
// These come on top of the first request, so a location lookup makes at most five.
constexpr int LOCATION_EXTRA_TRIES = 4;

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0, data3 = 0;
  unsigned char data4[8] = {};
};

// Fills the GUID from 16 random bytes, most significant byte first. Returns false, with the GUID
// untouched, when the random source fails.
bool NewGuid(Guid& guid) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // The low four bits stay random: 0xAB becomes 0x4B. This byte ends up as the top of data3, so
  // data3 starts with the hex digit 4.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
  // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  guid.data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  guid.data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  guid.data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.data4, bytes + 8, 8);
  return true;
}

// Gives 32 lower-case hex digits for the 16 digest bytes, or an empty string when the digest
// cannot be computed.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // With this case gone, the search for the last character below must find one. For " 42\n" first
  // is 1 and last is 2, so two characters are kept.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The escaped text is allocated by curl and has to go back through curl_free, which the unique_ptr
// does. A failed escape gives an empty string.
std::string Escape(const std::string& text) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(curl_easy_escape(nullptr, text.data(), int(text.size())),
                                                      &curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

// The width of eight includes a minus sign: 10202 gives "00010202" and -1 gives "-0000001".
std::string Padded(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", number);
  return text;
}

// Tries again at once, without a pause. After the last failure the text is empty, because
// HttpGetText clears it at the start of each try.
int GetWithRetries(const std::string& url, std::string& text) {
  for (int attempt = 0; attempt < GET_TRIES; ++attempt)
    if (HttpGetText(url, text) == 0) return 0;
  return -1;
}

// Guards g_sessionId, which all WebLog objects of the process share.
std::mutex g_sessionMutex;
std::string g_sessionId;

}  // namespace

int HttpGetText(const std::string& url, std::string& text) {
  text.clear();
  if (url.empty()) return -1;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return -1;
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const char* line : {"Accept: */*", "Accept-Language: zh-cn", "Cache-Control: no-cache", "Pragma: no-cache",
                           "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)"})
    headers.reset(curl_slist_append(headers.release(), line));
  const std::string agent = "Agent" + std::to_string(static_cast<long>(Host().TickMs()));
  BoundedReply body;
  Host().UseCertificates(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Sends "Accept-Encoding: gzip, deflate" and decodes the answer.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 6000L);
  // A receive that stalls for 6 s ends the request.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 6L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 16384L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &BoundedReply::Append);
  long status = 0;
  if (Host().PerformRequest(h, url, [&] { body = BoundedReply(); }) != CURLE_OK ||
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
    return -1;
  text = std::move(body.text);
  return 0;
}

// The id is made on the first call and then kept. If no random bytes could be had it stays empty,
// and the next call tries again.
std::string SessionId() {
  std::lock_guard lock(g_sessionMutex);
  if (g_sessionId.empty()) {
    Guid guid;
    if (NewGuid(guid)) {
      char text[40];
      // These are 32 digits without hyphens. Only the third group is in lower case: a data3 of
      // 0x4ABC is written as 4abc.
      std::snprintf(text, sizeof text, "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", guid.data1, guid.data2,
                    guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                    guid.data4[5], guid.data4[6], guid.data4[7]);
      g_sessionId = text;
    }
  }
  return g_sessionId;
}

// The start folder is taken once, so a later change of the working directory does not move the
// place where "proxy.txt" and "test" are looked for. If it cannot be read the path is empty, and
// those names are then relative to the current folder of the moment.
WebLog::WebLog()
    : startFolder_([] {
        std::error_code ec;
        return std::filesystem::current_path(ec);
      }()),
      startTick_(Host().TickMs()),
      serviceBase_(Host().Endpoint("report_service")) {}

// This getter and the three below return copies made under the lock, so the caller's text does not
// change under it. They must not be called with mutex_ held.
std::string WebLog::ServiceBase() const {
  std::lock_guard lock(mutex_);
  return serviceBase_;
}
std::string WebLog::Country() const {
  std::lock_guard lock(mutex_);
  return country_;
}
std::string WebLog::City() const {
  std::lock_guard lock(mutex_);
  return city_;
}
std::string WebLog::PublicAddress() const {
  std::lock_guard lock(mutex_);
  return publicAddress_;
}

// When the list cannot be fetched, the base in use stays as it is; when it arrives but is not a
// lone URL, the base goes back to the configured endpoint.
void WebLog::ResolveServiceBase() {
  std::string text;
  if (GetWithRetries(Host().Endpoint("report_service_list"), text) != 0) return;
  // The list is a plain text file; only a lone URL is taken as the new base, so a
  // stray page (a portal's HTML, an error text) cannot redirect the reports.
  text = Trim(text);
  const bool isUrl = (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) &&
                     text.find_first_of(" \t\r\n") == std::string::npos;
  std::lock_guard lock(mutex_);
  serviceBase_ = isUrl ? text : Host().Endpoint("report_service");
}

// Asks the service for the user id that belongs to the stored GUID. On failure the stored values
// are still put into guid_ and userId_, empty or not, because CreateIdentity starts from them.
int WebLog::QueryUserId() {
  std::string guid, userId;
  const bool stored = Host().ReadIdentity(guid, userId);
  if (stored && !guid.empty()) {
    std::string answer;
    if (GetWithRetries(ServiceBase() + "/QueryUser?guid=" + Escape(guid), answer) == 0 && !answer.empty()) {
      std::lock_guard lock(mutex_);
      guid_ = guid;
      userId_ = Trim(answer);
      return 0;
    }
  }
  std::lock_guard lock(mutex_);
  guid_ = guid;
  userId_ = userId;
  return -1;
}

// Completes what QueryUserId left behind: an existing GUID is kept, and a new one is made only
// when there is none. It fails only when no GUID can be made; a location that cannot be found does
// not stop it.
int WebLog::CreateIdentity() {
  std::string guid, userId;
  {
    std::lock_guard lock(mutex_);
    guid = guid_;
    userId = userId_;
  }
  if (guid.empty()) {
    Guid made;
    if (!NewGuid(made)) return -1;
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", made.data1, made.data2,
                  made.data3, made.data4[0], made.data4[1], made.data4[2], made.data4[3], made.data4[4], made.data4[5],
                  made.data4[6], made.data4[7]);
    guid = text;
  }
  // LookupLocation takes mutex_ itself, which is why this method works on copies and locks again
  // only at the end.
  if (PublicAddress().empty() || Country().empty()) LookupLocation();
  // A stored user id survives a service that cannot be reached; only a machine
  // without one gets the placeholder.
  if (userId.empty()) userId = "1001";
  Host().WriteIdentity(guid, userId);
  std::lock_guard lock(mutex_);
  guid_ = guid;
  userId_ = userId;
  return 0;
}

// The pointers lead into this object's own strings: the caller must not free them and should copy
// the text before another call sets the ids again. Either argument may be null, and on failure
// neither is written.
int WebLog::GetIdentity(const char** guid, const char** userId) {
  ResolveServiceBase();
  int result = QueryUserId();
  if (result != 0) result = CreateIdentity();
  std::lock_guard lock(mutex_);
  if (result != 0 || guid_.empty()) return -1;
  if (guid) *guid = guid_.c_str();
  if (userId) *userId = userId_.c_str();
  return 0;
}

void WebLog::LookupLocation() {
  const std::string url = Host().Endpoint("geolocation");
  std::string answer;
  HttpGetText(url, answer);
  // No answer at all ends the lookup after one request; only an answer without "success" is worth
  // the extra tries.
  if (answer.empty()) return;
  for (int extra = 0; extra < LOCATION_EXTRA_TRIES && answer.find("success") == std::string::npos; ++extra)
    HttpGetText(url, answer);
  if (answer.find("success") == std::string::npos) return;

  std::vector<std::string> fields;
  std::string field;
  // Splits at every comma and keeps empty fields, so positions hold: "a,b,c,d,e,f,g" gives country
  // b, city f and address g.
  for (char c : Trim(answer)) {
    if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field has no comma after it and is added here, so the list has at least one entry and
  // back() is valid.
  fields.push_back(field);
  std::lock_guard lock(mutex_);
  country_ = fields.size() > 1 ? fields[1] : "";
  city_ = fields.size() > 5 ? fields[5] : "";
  publicAddress_ = fields.back();
}

// Sends one record with a single request and no retry. It returns 0 only for a status of 200 with
// a body that is not empty.
int WebLog::AddUsageRecord(int operation, int result, const char* resultData, int softwareId, int languageId,
                           int siteId, const char* currentVersion, const char* regEmail, int activityId,
                           int versionId) {
  std::string userId;
  {
    std::lock_guard lock(mutex_);
    // Whole seconds since this object was made: 90,500 ms gives 90. This stands before the check
    // below, so the time is kept even when the call is then refused.
    if (operation == 10202) useTime_ = static_cast<uint32_t>((Host().TickMs() - startTick_) / 1000);
    if (operation == 0 || softwareId == 0 || guid_.empty()) return -1;
    userId = userId_;
  }
  if (PublicAddress().empty() || Country().empty()) LookupLocation();
  std::string useTime;
  {
    std::lock_guard lock(mutex_);
    // Until a time has been taken, the UseTime parameter is sent without a value.
    if (useTime_ != 0) useTime = std::to_string(useTime_);
  }
  // Texts are escaped: a country such as "United States" holds a space.
  const std::string url = ServiceBase() + "/AddUserLog?USER_ID=" + Escape(userId) + "&OP_ID=" + Padded(operation) +
                          "&SoftWareID=" + Padded(softwareId) + "&RegEmail=" + Escape(regEmail ? regEmail : "") +
                          "&UseTime=" + useTime + "&Location=" + Escape(Country()) + "&City=" + Escape(City()) +
                          "&OutIP=" + Escape(PublicAddress()) + "&LanguageId=" + Padded(languageId) +
                          "&Result=" + Padded(result) + "&ResultData=" + Escape(resultData ? resultData : "") +
                          "&SiteID=" + Padded(siteId) + "&CurVersion=" + Escape(currentVersion ? currentVersion : "") +
                          "&ActivityID=" + Padded(activityId) + "&VersionID=" + Padded(versionId);
  std::string answer;
  return HttpGetText(url, answer) == 0 && !answer.empty() ? 0 : -1;
}

// Hashes the volume's id once and keeps the result. An empty id is not kept, so a later call asks
// the host again.
std::string WebLog::VolumeUid() {
  std::lock_guard lock(mutex_);
  if (volumeUid_.empty()) {
    const std::string id = Host().VolumeGuid();
    if (!id.empty()) volumeUid_ = Md5Hex(id);
  }
  return volumeUid_;
}

// The suffix follows the architecture this library was built for, not a question put to the
// machine.
std::string WebLog::OsVersionText() const {
#if defined(__x86_64__) || defined(__aarch64__)
  return Host().OsName() + " x64";
#else
  return Host().OsName() + " x32";
#endif
}

namespace {
// The C library sets up the time zone on the first local-time call (and mktime asks
// for it each time); done when the library loads, before the host starts threads,
// later calls find it set up and only read it.
const bool g_timeZoneReady = (tzset(), true);
}  // namespace

// Takes the local wall clock apart and puts it together again as standard time. While summer time
// with a one-hour shift is in force, the result is 3,600,000 above the plain epoch milliseconds.
int64_t WebLog::ReportTimestampMs() const {
  using namespace std::chrono;
  const system_clock::time_point now = Host().Now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // mktime works in whole seconds, so the milliseconds are set aside here and added back at the
  // end.
  const int64_t millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&local)) * 1000 + millis;
}

// Takes the first word, up to any white space. The file is read anew on each call, and a missing
// or blank one gives an empty string, which the callers treat as no proxy setting.
std::string WebLog::ProxyFromFile() const {
  std::ifstream in(startFolder_ / "proxy.txt");
  std::string word;
  in >> word;
  return word;
}

// Returns curl's own code when the request fails, otherwise the status minus 200: 0 for 200, 204
// for 404. A null document is reported like an empty one.
int WebLog::SoftDataReport(const char* document) {
  ReportValues values;
  values.sessionId = SessionId();
  std::string collector = Host().Endpoint("collector");
  // Only whether the file can be opened counts; its content is not read.
  if (std::ifstream(startFolder_ / "test").is_open()) collector = Host().Endpoint("collector_test");
  const Json::Value input = ParseFunnelDocument(document ? document : "");
  values.volumeUid = VolumeUid();
  values.timestampMs = ReportTimestampMs();
  values.osVersion = OsVersionText();
  const std::string body = BuildProductReport(input, values).toStyledString();

  // This client lives for one report, so its proxy setting does not reach the next one.
  CurlHttpClient client;
  if (const std::string proxy = ProxyFromFile(); !proxy.empty()) client.SetProxy(proxy);
  const CURLcode code = client.Post(collector, JSON_HEADER, body);
  if (code != CURLE_OK) return code;
  return client.GetResponseCode() - 200;
}

// Returns 0 for status 204, -1 for any other status, -2 for a null or empty query and -3 when the
// request itself fails.
int WebLog::PostGA4(const char* query) {
  if (!query || !*query) return -2;
  // The query follows the client id directly, so it has to begin with its own "&" to start a new
  // parameter. The parameters travel in the URL and the body is empty.
  const std::string url =
      Host().Endpoint("ga4_collect") + "?v=2&cid=" + Host().VolumeSerial() + Host().MacAddress() + PercentEncode(query);
  if (const std::string proxy = ProxyFromFile(); !proxy.empty()) client_.SetProxy(proxy);
  if (client_.Post(url, JSON_HEADER, "") != CURLE_OK) return -3;
  return client_.GetResponseCode() == 204 ? 0 : -1;
}

}  // namespace weblog
