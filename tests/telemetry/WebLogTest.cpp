#include "weblog/WebLog.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>

#include "LocalServer.h"
#include "TelemetryFakes.h"
#include "platform/Strings.h"
#include "support/TempDir.h"
#include "weblog/PercentEncode.h"

using namespace telemetry_test;

namespace {

// EVP_Digest fills in length, 16 bytes for MD5, so just the used part of the larger buffer is
// encoded, giving 32 hex digits.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return platform::HexEncode(digest, length);
}

// A collector that records bodies and answers with a chosen status; a reporting
// service; a geolocation service answering in CSV.
class WebLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl counts these calls, so repeating the setup for each test is harmless.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The status is read again for each request, so a test can change collectorStatus between two
    // sends. It is atomic because the server answers on another thread.
    collector.AnswerAll(
        [this](const httplib::Request&, httplib::Response& response) { response.status = collectorStatus.load(); });
    collector.Start();
    service.AnswerAll([this](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/list.txt") {
        response.set_content(serviceList, "text/plain");
      } else if (request.path == "/QueryUser") {
        response.set_content(queryUserAnswer, "text/plain");
      } else if (request.path == "/geo") {
        // Counts down one failure per lookup: with 3 set, the first three requests get "fail" and
        // the fourth gets the location.
        if (geoFailuresLeft > 0) {
          --geoFailuresLeft;
          response.set_content("fail,,,,,,,", "text/plain");
        } else {
          response.set_content(
              "success,United States,US,CA,California,Mountain View,94043,37.4,-122.0,America/Los_Angeles,"
              "Example,Example,AS1,203.0.113.7\n",
              "text/plain");
        }
      } else if (request.path == "/AddUserLog") {
        response.set_content("ok", "text/plain");
      } else {
        response.status = 404;
      }
    });
    service.Start();
    // Three endpoints share the collector server and differ by path alone, so the recorded path
    // tells which one the library chose.
    host.SetEndpoint("collector", collector.Url("/collect"));
    host.SetEndpoint("collector_test", collector.Url("/collector"));
    host.SetEndpoint("ga4_collect", collector.Url("/g/collect"));
    host.SetEndpoint("report_service", service.Url());
    host.SetEndpoint("report_service_list", service.Url("/list.txt"));
    host.SetEndpoint("geolocation", service.Url("/geo"));
  }

  // Gives the newest request. With none recorded it fails the test but returns an empty request,
  // since back() on an empty vector is undefined.
  SeenRequest LastCollected() {
    const auto requests = collector.Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? SeenRequest{} : requests.back();
  }

  // Must stay declared before cwd, which is built from its path. Destruction runs in reverse
  // order, so cwd goes first and the folder after it.
  testing_support::TempDir startFolder;
  ScopedCurrentDir cwd{startFolder.path()};
  TestHost host;
  LocalServer collector, service;
  std::atomic<int> collectorStatus{200};
  std::string serviceList = "";
  std::string queryUserAnswer = "";
  int geoFailuresLeft = 0;
};

TEST_F(WebLogTest, EmptyDocumentGivesReportOfDefaults) {
  weblog::WebLog log;
  ASSERT_EQ(0, log.SoftDataReport(""));
  const SeenRequest request = LastCollected();
  EXPECT_EQ("/collect", request.path);
  EXPECT_EQ("application/json; charset=utf-8", request.headers.find("Content-Type")->second);
  const Json::Value report = ParseJson(request.body);
  const Json::Value& common = report["common"];

  EXPECT_EQ(Md5Hex(host.VolumeGuid()), common["uid"].asString());
  EXPECT_TRUE(std::regex_match(common["session_id"].asString(), std::regex("[0-9A-Fa-f]{32}")));
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm) x64", common["os_version"].asString());
  EXPECT_EQ("Linux", common["os"].asString());
  EXPECT_EQ("", common["mac"].asString());
  for (const char* key : {"pid", "is_new"}) {
    EXPECT_TRUE(common[key].isInt()) << key;
    EXPECT_EQ(0, common[key].asInt()) << key;
  }
  for (const char* key : {"brand", "model", "channel", "product", "product_version", "email", "phone", "tools_version",
                          "tools_lang", "kit_type"}) {
    EXPECT_TRUE(common[key].isString()) << key;
    EXPECT_EQ("", common[key].asString()) << key;
  }
  for (const char* key : {"is_vip", "is_login", "user_id", "cross_end_id", "source_type", "rnclid"}) {
    EXPECT_TRUE(common.isMember(key)) << key;
    EXPECT_TRUE(common[key].isNull()) << key;
  }
  EXPECT_EQ(23u, common.size());  // every member of "common", and no other
  EXPECT_TRUE(report.isMember("actions"));
  EXPECT_TRUE(report["actions"].isNull());
  EXPECT_FALSE(report.isMember("start"));
  EXPECT_FALSE(report.isMember("monitor"));
  EXPECT_TRUE(report["ts"].isIntegral());
  EXPECT_EQ(3u, report.size());  // common, actions, ts
}

// Top-level members land in "common" while "actions" is passed on as its own object. Values keep
// their JSON type: kit_type arrives as the number 2 although its default is an empty string.
TEST_F(WebLogTest, FunnelDocumentMembersAreCopied) {
  weblog::WebLog log;
  const std::string document = R"({"actions":{"event_action":"2.DownStart","func_step":3},"brand":"PC",)"
                               R"("cross_end_id":"ab12cd","is_new":1,"kit_type":2,"pid":4301,"product":"Editor",)"
                               R"("product_version":"1.2","rnclid":"ab12cd","source_type":"downloader",)"
                               R"("tools_lang":"en","tools_version":"2.5.0.1"})";
  ASSERT_EQ(0, log.SoftDataReport(document.c_str()));
  const Json::Value report = ParseJson(LastCollected().body);
  const Json::Value& common = report["common"];
  EXPECT_EQ(4301, common["pid"].asInt());
  EXPECT_EQ(1, common["is_new"].asInt());
  EXPECT_EQ(2, common["kit_type"].asInt());
  EXPECT_EQ("Editor", common["product"].asString());
  EXPECT_EQ("ab12cd", common["cross_end_id"].asString());
  EXPECT_EQ("downloader", common["source_type"].asString());
  EXPECT_EQ("en", common["tools_lang"].asString());
  // The document has no user_id, so this member keeps its null default beside the copied ones.
  EXPECT_TRUE(common["user_id"].isNull());
  EXPECT_EQ("2.DownStart", report["actions"]["event_action"].asString());
  EXPECT_EQ(3, report["actions"]["func_step"].asInt());
  EXPECT_FALSE(report.isMember("start"));
  EXPECT_FALSE(report.isMember("monitor"));
}

// The flat input is renamed and nested: entry goes to start.entry, monitor_line_id 7 to
// monitor.param.line_id, and monitor_main_pid 11 to monitor.param.ext.parent_pid. Parts of the
// monitor object that were not supplied are still present with 0 or an empty string.
TEST_F(WebLogTest, EntryAndMonitorMembersBuildTheirObjects) {
  weblog::WebLog log;
  ASSERT_EQ(0, log.SoftDataReport(R"({"entry":"desktop","monitor_type":"crash","monitor_line_id":7,)"
                                  R"("monitor_main_pid":11,"monitor_ext1":"x"})"));
  const Json::Value report = ParseJson(LastCollected().body);
  EXPECT_EQ("desktop", report["start"]["entry"].asString());
  const Json::Value& monitor = report["monitor"];
  EXPECT_EQ("crash", monitor["monitor_type"].asString());
  EXPECT_EQ("", monitor["guid"].asString());
  EXPECT_EQ(7, monitor["param"]["line_id"].asInt());
  EXPECT_EQ(0, monitor["param"]["start_time"].asInt64());
  EXPECT_EQ(11, monitor["param"]["ext"]["parent_pid"].asInt());
  EXPECT_EQ(0, monitor["param"]["ext"]["pid"].asInt());
  EXPECT_EQ("x", monitor["param"]["ext"]["ext_others"].asString());
  EXPECT_EQ("", monitor["param"]["user_ext"].asString());
}

TEST_F(WebLogTest, UnparsableOrNonObjectDocumentCountsAsEmpty) {
  weblog::WebLog log;
  // The first text is broken JSON; the other two are valid JSON but not objects. All of them must
  // still produce a report, and none may make the call fail.
  for (const char* document : {"{not json", "[1,2]", "42"}) {
    ASSERT_EQ(0, log.SoftDataReport(document)) << document;
    const Json::Value report = ParseJson(LastCollected().body);
    EXPECT_TRUE(report["actions"].isNull()) << document;
    EXPECT_EQ(0, report["common"]["pid"].asInt()) << document;
  }
}

// Only a 200 counts as 0 here: 204 gives 4 and 500 gives 300. When no answer arrives at all, the
// curl error code is returned instead, so a small positive result can come from either source.
TEST_F(WebLogTest, ResultIsStatusMinus200OrTransferError) {
  weblog::WebLog log;
  const std::pair<int, int> cases[] = {{200, 0}, {204, 4}, {500, 300}};
  for (const auto& [status, expected] : cases) {
    collectorStatus = status;
    EXPECT_EQ(expected, log.SoftDataReport("{}")) << status;
  }
  // The endpoint changes after the WebLog exists and the next send must follow it, so the address
  // may not be fixed at construction.
  host.SetEndpoint("collector", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/collect");
  EXPECT_EQ(CURLE_COULDNT_CONNECT, log.SoftDataReport("{}"));
}

// Two separate objects are used on purpose: the session id has to be shared by them, not made anew
// for each WebLog.
TEST_F(WebLogTest, SessionIdAndVolumeUidStayTheSameAcrossReports) {
  weblog::WebLog first, second;
  ASSERT_EQ(0, first.SoftDataReport("{}"));
  ASSERT_EQ(0, second.SoftDataReport("{}"));
  const auto requests = collector.Requests();
  ASSERT_EQ(2u, requests.size());
  const Json::Value a = ParseJson(requests[0].body), b = ParseJson(requests[1].body);
  EXPECT_EQ(a["common"]["session_id"], b["common"]["session_id"]);
  EXPECT_EQ(a["common"]["uid"], b["common"]["uid"]);
}

TEST_F(WebLogTest, TestMarkerInStartFolderSwitchesToTestCollector) {
  // The file is empty, so its presence alone makes the switch.
  startFolder.Write("test", "");
  weblog::WebLog log;
  ASSERT_EQ(0, log.SoftDataReport("{}"));
  ASSERT_EQ(0, log.SoftDataReport("{}"));
  for (const auto& request : collector.Requests()) EXPECT_EQ("/collector", request.path);
}

// The address ends at the first blank, so neither the other words nor the second line may become
// part of it.
TEST_F(WebLogTest, ProxyFileSetsOnlyItsFirstWord) {
  LocalServer proxy;
  proxy.AnswerAll([](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  proxy.Start();
  startFolder.Write("proxy.txt", proxy.Url() + " second words here\nnext line\n");
  // Names under .invalid do not resolve, so the request can succeed only if the proxy takes it
  // without a local lookup. The Host header checked below still names the real target.
  host.SetEndpoint("collector", "http://collector.invalid/collect");
  weblog::WebLog log;
  EXPECT_EQ(0, log.SoftDataReport("{}"));
  ASSERT_EQ(1u, proxy.Count());
  EXPECT_EQ("collector.invalid", proxy.Requests()[0].headers.find("Host")->second);
}

// Unlike SoftDataReport, success here is exactly 204, so even a 200 gives -1. An empty or null
// query gives -2, and a failed transfer gives -3.
TEST_F(WebLogTest, PostGA4ResultsFollowTheAnswer) {
  weblog::WebLog log;
  collectorStatus = 204;
  EXPECT_EQ(0, log.PostGA4("&tid=G-TEST&en=x"));
  collectorStatus = 500;
  EXPECT_EQ(-1, log.PostGA4("&tid=G-TEST&en=x"));
  collectorStatus = 200;
  EXPECT_EQ(-1, log.PostGA4("&tid=G-TEST&en=x"));
  EXPECT_EQ(-2, log.PostGA4(""));
  EXPECT_EQ(-2, log.PostGA4(nullptr));
  host.SetEndpoint("ga4_collect", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/g/collect");
  EXPECT_EQ(-3, log.PostGA4("&tid=G-TEST&en=x"));
}

TEST_F(WebLogTest, PostGA4SendsClientIdAndEncodedQuery) {
  collectorStatus = 204;
  weblog::WebLog log;
  // The query begins with "&" because the library puts its own "v=2&cid=..." directly in front.
  // Encoding changes the blank and the slash in the label but leaves the "&" and "=" that separate
  // the parameters.
  ASSERT_EQ(0, log.PostGA4("&tid=G-TEST&ep.qm_label=a b/c&en=x"));
  const SeenRequest request = LastCollected();
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/g/collect", request.path);
  EXPECT_EQ("v=2&cid=1A2B3C4D0011223344AA&tid=G-TEST&ep.qm_label=a%20b%2fc&en=x", request.query);
  EXPECT_EQ("", request.body);
}

TEST(PercentEncodeTest, KeepsUnreservedAndStructureEncodesTheRest) {
  // A "%" is kept only when two hex digits follow: "%zz" becomes "%25zz" and the cut-off "%4"
  // becomes "%254". New escapes use lower-case digits, while existing ones keep their case. The
  // last case passes a length because a plain literal would end at its zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09!&'()*-.=_~", "AZaz09!&'()*-.=_~"},
      {"a b", "a%20b"},
      {"x/y", "x%2fy"},
      {"%+?#", "%25%2b%3f%23"},
      {"%2b%3D%zz%4", "%2b%3D%25zz%254"},  // escapes already made stay as they are
      {"\xE4\xB8\xAD", "%e4%b8%ad"},
      {std::string("\0z", 2), "%00z"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expected, weblog::PercentEncode(text)) << text;
}

// With no stored identity, the call makes a GUID in upper-case hex and saves it in the host
// together with the user id, so that later runs can find the same pair.
TEST_F(WebLogTest, FirstRunCreatesIdentityWithPlaceholderUserId) {
  weblog::WebLog log;
  const char* guid = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(0, log.GetIdentity(&guid, &userId));
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << guid;
  EXPECT_STREQ("1001", userId);
  const auto stored = host.StoredIdentity();
  ASSERT_TRUE(stored);
  EXPECT_EQ(guid, stored->first);
  EXPECT_EQ("1001", stored->second);
  // The location was looked up on the way.
  EXPECT_EQ("United States", log.Country());
  EXPECT_EQ("Mountain View", log.City());
  EXPECT_EQ("203.0.113.7", log.PublicAddress());
}

// The stored GUID is kept and sent to the service, whose answer "778899" takes the place of the
// stored user id "old".
TEST_F(WebLogTest, StoredIdentityAsksTheServiceForTheUserId) {
  host.StoreIdentity("11111111-2222-3333-4444-555555555555", "old");
  queryUserAnswer = "778899";
  weblog::WebLog log;
  const char* guid = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(0, log.GetIdentity(&guid, &userId));
  EXPECT_STREQ("11111111-2222-3333-4444-555555555555", guid);
  EXPECT_STREQ("778899", userId);
  // Without this flag the loop would pass silently if no /QueryUser request had been made.
  bool asked = false;
  for (const auto& request : service.Requests())
    if (request.path == "/QueryUser") {
      asked = true;
      EXPECT_EQ("11111111-2222-3333-4444-555555555555", request.params.at("guid"));
      EXPECT_EQ("zh-cn", request.headers.find("Accept-Language")->second);
      EXPECT_EQ("*/*", request.headers.find("Accept")->second);
      EXPECT_EQ("gzip, deflate", request.headers.find("Accept-Encoding")->second);
      EXPECT_EQ("no-cache", request.headers.find("Pragma")->second);
      EXPECT_EQ("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)",
                request.headers.find("User-Agent")->second);
    }
  EXPECT_TRUE(asked);
}

// A failed query is not an error for the caller: the stored user id is returned, and the store
// must not be overwritten.
TEST_F(WebLogTest, UnreachableServiceKeepsStoredUserId) {
  host.StoreIdentity("11111111-2222-3333-4444-555555555555", "4242");
  host.SetEndpoint("report_service", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  weblog::WebLog log;
  const char* guid = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(0, log.GetIdentity(&guid, &userId));
  EXPECT_STREQ("11111111-2222-3333-4444-555555555555", guid);
  EXPECT_STREQ("4242", userId);
  EXPECT_EQ("4242", host.StoredIdentity()->second);
}

// The text must start with the address: the HTML case contains one further in and is still
// refused. The line break after a good address is dropped, and any refused text falls back to the
// configured report service.
TEST_F(WebLogTest, ServiceListChoosesTheBaseOnlyWhenItIsAUrl) {
  const std::string other = "http://127.0.0.1:1/elsewhere";
  const std::pair<std::string, std::string> cases[] = {
      {other + "\n", other},
      {"", service.Url()},
      {"no address here", service.Url()},
      {"<html>see http://x</html>", service.Url()},
  };
  for (const auto& [listText, expected] : cases) {
    serviceList = listText;
    // A new object for each case keeps the base chosen in one case from leaking into the next.
    weblog::WebLog log;
    log.ResolveServiceBase();
    EXPECT_EQ(expected, log.ServiceBase()) << listText;
  }
}

TEST_F(WebLogTest, LocationRetriesAtMostFourTimesUntilSuccess) {
  struct Case {
    int failures;
    std::string country;
    size_t requests;
  };
  // One first try plus four retries makes five requests at most. Three failures therefore still
  // succeed on request 4, while 100 failures stop after request 5 with the country left empty.
  for (const Case& c : {Case{0, "United States", 1}, Case{3, "United States", 4}, Case{100, "", 5}}) {
    geoFailuresLeft = c.failures;
    // The server's count runs on through all the cases, so each case compares against its own
    // starting point.
    const size_t before = service.Count();
    weblog::WebLog log;
    log.LookupLocation();
    EXPECT_EQ(c.country, log.Country()) << c.failures;
    EXPECT_EQ(c.requests, service.Count() - before) << c.failures;
  }
}

TEST_F(WebLogTest, NsisLogSendsOneUsageRecordWithPaddedNumbers) {
  EXPECT_EQ(0, NSISLog(10101, 4301, 1, 93));
  // The record is sent on the library's own thread: wait for it (bounded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::optional<SeenRequest> record;
  while (!record && std::chrono::steady_clock::now() < deadline) {
    for (const auto& request : service.Requests())
      if (request.path == "/AddUserLog") record = request;
    // Wakes at the next request or after 200 ms, then scans again. A record that arrives between
    // the scan and this count is thus found a little later, not lost.
    if (!record) service.WaitForCount(service.Count() + 1, std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(record);
  const std::map<std::string, std::string> expected = {
      {"USER_ID", "1001"},
      {"OP_ID", "00010101"},
      {"SoftWareID", "00004301"},
      {"RegEmail", ""},
      {"UseTime", ""},
      {"Location", "United States"},
      {"City", "Mountain View"},
      {"OutIP", "203.0.113.7"},
      {"LanguageId", "00000001"},
      {"Result", "00000001"},
      {"ResultData", ""},
      {"SiteID", "00000093"},
      {"CurVersion", ""},
      {"ActivityID", "00000000"},
      {"VersionID", "00000000"},
  };
  // Comparing the whole map also fails on an extra parameter. Numbers are padded to eight digits,
  // so 10101 is sent as "00010101" and 93 as "00000093".
  EXPECT_EQ(expected, record->params);
}

// The order matters: the first call is refused because GetIdentity has not run yet. After that, a
// 0 as the first or the fourth argument is refused, while the zeros in the last two places are
// accepted.
TEST_F(WebLogTest, UsageRecordRefusesMissingValues) {
  weblog::WebLog log;
  EXPECT_EQ(-1, log.AddUsageRecord(10101, 1, "", 4301, 1, 1, "", "", 0, 0)) << "no identity yet";
  // Both outputs may be null when the caller just wants the identity loaded.
  ASSERT_EQ(0, log.GetIdentity(nullptr, nullptr));
  EXPECT_EQ(-1, log.AddUsageRecord(0, 1, "", 4301, 1, 1, "", "", 0, 0));
  EXPECT_EQ(-1, log.AddUsageRecord(10101, 1, "", 0, 1, 1, "", "", 0, 0));
  EXPECT_EQ(0, log.AddUsageRecord(10101, 1, "a&b c", 4301, 1, 1, "", "", 0, 0));
  // The "&" has to be escaped on the way out; sent bare, it would end ResultData after "a".
  for (const auto& request : service.Requests())
    if (request.path == "/AddUserLog") { EXPECT_EQ("a&b c", request.params.at("ResultData")); }
}

}  // namespace

namespace {

// These values come from the machine running the test, so only their form can be checked, and an
// empty serial or MAC address is accepted.
TEST(DefaultHostTest, MachineFactsHaveTheirShapes) {
  weblog::DefaultHost host;
  const std::string serial = host.VolumeSerial();
  if (!serial.empty()) {
    // One to eight hex digits without a leading zero, so a serial of 0x0012ABCD would read
    // "12ABCD".
    EXPECT_TRUE(std::regex_match(serial, std::regex("[1-9A-F][0-9A-F]{0,7}"))) << serial;
    EXPECT_FALSE(host.VolumeGuid().empty());
  }
  const std::string mac = host.MacAddress();
  EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("[0-9A-F]{12}"))) << mac;
  // Twelve zeros would pass the pattern above, so that address is ruled out separately.
  EXPECT_NE("000000000000", mac);
  EXPECT_FALSE(host.OsName().empty());
  // The default host supplies no collector address and no stored identity; a host that needs them
  // must provide its own.
  EXPECT_TRUE(host.Endpoint("collector").empty());
  std::string guid, user;
  EXPECT_FALSE(host.ReadIdentity(guid, user));
}

}  // namespace
