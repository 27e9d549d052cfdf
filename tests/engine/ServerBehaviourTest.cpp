// Whole downloads against servers that behave differently from the common case: lower
// case header names, refused HEAD requests, ignored ranges, long redirect chains, a slow
// line, reset connections. Each row runs attempts the way the install flow does and
// checks how it ends; a reported success always comes with the exact file.
#include <filesystem>
#include <functional>

#include "EngineFixture.h"
#include "engine/DownLoadImpl.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TestHttpServer;
using testing_support::TestResource;

constexpr int64_t MiB = 1048576;

struct Behaviour {
  const char* name;
  int64_t size;
  // Serves body on the server; returns the path to download.
  std::function<std::string(TestHttpServer&, const std::string& body)> serve;
  // Manual milliseconds per supervision pass: large steps end a stalled attempt fast.
  int64_t tickMs;
  int attempts;
  EnumErrorCode expected;
};

std::string serveAt(TestHttpServer& server, const std::string& body, const std::function<void(TestResource&)>& shape) {
  TestResource resource = TestResource::Body(body);
  shape(resource);
  server.Set("/f", resource);
  return "/f";
}

Behaviour row(const char* name, int64_t size, std::function<void(TestResource&)> shape, int64_t tickMs = 10,
              int attempts = 1, EnumErrorCode expected = EC_SUCCESS) {
  return Behaviour{name,
                   size,
                   [shape](TestHttpServer& server, const std::string& body) { return serveAt(server, body, shape); },
                   tickMs,
                   attempts,
                   expected};
}

// Three redirects, each answer carrying 3 KB of header lines: the whole chain is far
// longer than a probe's header text used to hold.
std::string serveLongChain(TestHttpServer& server, const std::string& body) {
  std::vector<std::string> padding;
  for (int i = 0; i < 30; ++i) padding.push_back("X-Padding-" + std::to_string(i) + ": " + std::string(90, 'p'));
  for (int hop = 0; hop < 3; ++hop) {
    TestResource redirect = TestResource::Redirect(server.Url("/hop" + std::to_string(hop + 1)));
    redirect.headers = padding;
    server.Set("/hop" + std::to_string(hop), redirect);
  }
  server.Set("/hop3", TestResource::Body(body));
  return "/hop0";
}

class ServerBehaviourTest : public EngineTest, public ::testing::WithParamInterface<Behaviour> {
 protected:
  std::string out() const { return Path("setup.bin"); }
  testing_support::ManualClock manual;
};

TEST_P(ServerBehaviourTest, EndsAsExpected) {
  const Behaviour& c = GetParam();
  const std::string body = testing_support::RandomBytes(static_cast<size_t>(c.size));
  const std::string url = server.Url(c.serve(server, body));
  DownloadContext context = Context(&manual);
  // A short limit of silence, so that only a line that really stops ends a request.
  context.transfer.silenceLimitSeconds = 2;
  const int64_t step = c.tickMs;
  const auto ticking = [this, step](int64_t, int64_t) { manual.Advance(step); };
  EnumErrorCode result = EC_NO_URL;
  for (int attempt = 0; attempt < c.attempts && result != EC_SUCCESS; ++attempt) {
    std::string report;
    result = CDownLoadImpl::SuperDownloadFile(url, out(), report, ticking, context);
    if (result == EC_SUCCESS) { EXPECT_EQ(ReadWholeFile(out()), body) << "success reported with a wrong file"; }
  }
  EXPECT_EQ(result, c.expected);
  if (c.expected == EC_GET_SIZE_FAILED) { EXPECT_FALSE(std::filesystem::exists(out())); }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerBehaviourTest,
    ::testing::Values(row("plain", 12 * MiB, [](TestResource&) {}),
                      row("lower case header names", 12 * MiB, [](TestResource& r) { r.lowerCaseHeaders = true; }),
                      row("HEAD refused 405", 12 * MiB, [](TestResource& r) { r.headStatus = 405; }),
                      row("HEAD refused 404", 9 * MiB, [](TestResource& r) { r.headStatus = 404; }),
                      row("ranges ignored", 12 * MiB, [](TestResource& r) { r.honourRanges = false; }),
                      row("ranges ignored HEAD refused lower case", 9 * MiB,
                          [](TestResource& r) {
                            r.honourRanges = false;
                            r.headStatus = 501;
                            r.lowerCaseHeaders = true;
                          }),
                      Behaviour{"long redirect chain headers", 9 * MiB, serveLongChain, 10, 1, EC_SUCCESS},
                      // One task of just over 1 MiB at 100 KB/s: about ten seconds, five times the
                      // limit of silence.
                      row("slow line 100 KB per second", MiB + 4096,
                          [](TestResource& r) { r.bytesPerSecond = 100000; }),
                      row(
                          "connections reset in the first answers", 12 * MiB,
                          [](TestResource& r) {
                            r.resetAfter = 300000;
                            r.faultyGets = 3;
                          },
                          1000, 3),
                      row(
                          "HEAD and GET refused", 9 * MiB,
                          [](TestResource& r) {
                            r.headStatus = 403;
                            r.forcedStatus = 403;
                          },
                          10, 1, EC_GET_SIZE_FAILED)),
    CaseName());

}  // namespace
}  // namespace engine_test
