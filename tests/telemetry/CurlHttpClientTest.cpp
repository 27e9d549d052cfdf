#include "weblog/CurlHttpClient.h"

#include <gtest/gtest.h>

#include <fstream>

#include "LocalServer.h"
#include "support/LocalServices.h"
#include "support/TempDir.h"
#include "weblog/WebLog.h"

using namespace telemetry_test;

namespace {

// The host comes first among the members, so it is installed before the client is built and
// removed after the client is gone.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    server.AnswerAll([](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/missing") {
        response.status = 404;
        response.set_content("nothing here", "text/plain");
        return;
      }
      response.status = 200;
      // The echo lets a test see method, path and body in one string. With no body the text ends
      // in a space, as in "GET /a ".
      response.set_content(request.method + " " + request.path + " " + request.body, "text/plain");
    });
    server.Start();
  }
  TestHost host;
  LocalServer server;
  CurlHttpClient client;
};

TEST_F(CurlHttpClientTest, GetAndPostKeepTheAnswerAndStatus) {
  EXPECT_EQ(CURLE_OK, client.Get(server.Url("/a"), "X-Test: one"));
  EXPECT_EQ(200, client.GetResponseCode());
  EXPECT_EQ("GET /a ", client.GetResponse());

  // The explicit length of 14 keeps the NUL and the text after it; building the string from the
  // literal alone would stop after "bytes".
  const std::string body("bytes\0with nul", 14);
  EXPECT_EQ(CURLE_OK, client.Post(server.Url("/b"), "Content-Type:application/json; charset=utf-8", body));
  EXPECT_EQ(200, client.GetResponseCode());
  EXPECT_EQ("POST /b " + body, client.GetResponse());

  const auto requests = server.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("one", requests[0].headers.find("X-Test")->second);
  EXPECT_EQ("application/json; charset=utf-8", requests[1].headers.find("Content-Type")->second);
  EXPECT_EQ(body, requests[1].body);
}

// A reply that inflates to far more than any report answer (a gzip bomb: 128 KiB on
// the wire, 128 MiB decoded; bench/hostile measures the 1 GiB one) or never ends: the
// request fails and memory stays bounded, on both of the library's ways to ask.
TEST_F(CurlHttpClientTest, RepliesPastTheBoundEndTheRequest) {
  using Shape = testing_support::HostileService::Shape;
  struct Case {
    const char* name;
    Shape shape;
    uint64_t filler;
  } cases[] = {{"gzip bomb", Shape::GZIP, 128ull << 20}, {"endless reply", Shape::ENDLESS, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::HostileService hostile(c.shape, "{\"code\":0}", c.filler);
    testing_support::ResetPeakMemory();
    EXPECT_EQ(CURLE_WRITE_ERROR, client.Get(hostile.Url("/collect"), "X: y"));
    EXPECT_EQ(CURLE_WRITE_ERROR, client.Post(hostile.Url("/collect"), "X: y", "a=b"));
    std::string text;
    EXPECT_EQ(-1, weblog::HttpGetText(hostile.Url("/ip"), text));
    EXPECT_EQ("", text);
    EXPECT_LT(testing_support::PeakMemoryGrowth(), testing_support::PeakMemoryBound(64 << 20));
  }
}

// The record of the last request is kept per thread: a thread that has sent nothing reads status 0
// and an empty body, although the client has just been used elsewhere.
TEST_F(CurlHttpClientTest, ThreadWithoutRequestReadsNothing) {
  ASSERT_EQ(CURLE_OK, client.Get(server.Url("/a"), "X: y"));
  std::thread([&] {
    EXPECT_EQ(0, client.GetResponseCode());
    EXPECT_EQ("", client.GetResponse());
  }).join();
}

TEST_F(CurlHttpClientTest, TwoThreadsPostingAtOnceReadTheirOwnStatus) {
  std::atomic<int> ready{0};
  int statusA = 0, statusB = 0;
  std::string answerA, answerB;
  auto run = [&](const std::string& path, int& status, std::string& answer) {
    // Both threads spin until the other has arrived, so their requests overlap as much as
    // possible.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(CURLE_OK, client.Post(server.Url(path), "X: y", path));
      status = client.GetResponseCode();
      answer = client.GetResponse();
      // Leaving at the first wrong status keeps that value in the output variable, where the
      // checks after the joins find it. Going on could overwrite it with a correct one.
      if (status != (path == "/missing" ? 404 : 200)) return;
    }
  };
  std::thread a(run, "/ok", std::ref(statusA), std::ref(answerA));
  std::thread b(run, "/missing", std::ref(statusB), std::ref(answerB));
  a.join();
  b.join();
  EXPECT_EQ(200, statusA);
  EXPECT_EQ("POST /ok /ok", answerA);
  EXPECT_EQ(404, statusB);
  EXPECT_EQ("nothing here", answerB);
}

TEST_F(CurlHttpClientTest, FailedRequestKeepsEarlierRecordAndWritesPlainLog) {
  // The folder has to exist beforehand, because the client writes its plain log only where Logs is
  // already present.
  std::filesystem::create_directories(host.moduleDir / "Logs");
  ASSERT_EQ(CURLE_OK, client.Get(server.Url("/missing"), "X: y"));
  EXPECT_EQ(CURLE_COULDNT_CONNECT, client.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", "X: y"));
  // A request that never got an answer leaves the thread's earlier record alone, so the 404 and
  // its body from the first call are still there. The 7 in the log line is CURLE_COULDNT_CONNECT.
  EXPECT_EQ(404, client.GetResponseCode());
  EXPECT_EQ("nothing here", client.GetResponse());

  const std::string log = testing_support::ReadWholeFile(host.moduleDir / "Logs" / ".log");
  EXPECT_NE(std::string::npos, log.find("] Failed to perform request [7]\n")) << log;
  EXPECT_EQ('[', log.front());
  EXPECT_EQ(std::string::npos, log.find("127.0.0.1")) << "no URL in the plain log";
}

TEST_F(CurlHttpClientTest, NoLogsFolderMeansNoPlainLog) {
  client.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", "X: y");
  EXPECT_FALSE(std::filesystem::exists(host.moduleDir / "Logs"));
}

TEST_F(CurlHttpClientTest, ProxyCarriesEveryLaterRequestAndEmptyProxyGoesDirect) {
  LocalServer proxy;
  proxy.AnswerAll([](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  proxy.Start();
  client.SetProxy(proxy.Url());
  // Names under .invalid do not resolve, so this can succeed only if the proxy took the request.
  // The Host header then still names the collector.
  ASSERT_EQ(CURLE_OK, client.Post("http://collector.invalid/collect", "X: y", "{}"));
  EXPECT_EQ(204, client.GetResponseCode());
  ASSERT_EQ(1u, proxy.Count());
  EXPECT_EQ("collector.invalid", proxy.Requests()[0].headers.find("Host")->second);

  client.SetProxy("");
  ASSERT_EQ(CURLE_OK, client.Get(server.Url("/direct"), "X: y"));
  EXPECT_EQ(200, client.GetResponseCode());
  // The count is still 1, which shows that the direct request did not pass through the proxy.
  EXPECT_EQ(1u, proxy.Count());
}

}  // namespace
