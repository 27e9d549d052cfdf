// The transfer tool against the local server: ranged downloads into the output file
// (with the faults a server can throw at them), the header probe, GET and POST.
#include <httplib.h>

#include "EngineFixture.h"
#include "engine/CDownloadTaskManager.h"
#include "engine/CDownloadThread.h"
#include "engine/CLibcurlTool.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TestResource;

// The last byte sits at offset SIZE - 1, yet the task that covers the tail has EndPos equal to
// SIZE.
constexpr int64_t SIZE = 10000;

// Positions are absolute file offsets. EndPos is inclusive for a task inside the file, and
// DownloadedPos is the next byte to fetch, not a count: a task for 4000 to 5999 is complete at
// 6000. A negative downloaded argument means nothing has been fetched yet, so the position begins
// at start.
std::unique_ptr<CDownloadTask> makeTask(const std::string& url, int64_t start, int64_t end, int64_t length,
                                        int64_t downloaded = -1) {
  auto task = std::make_unique<CDownloadTask>();
  task->id = 2;
  task->RemotePath = url;
  task->StartPos = start;
  task->EndPos = end;
  task->DownloadedPos = downloaded < 0 ? start : downloaded;
  task->ContentLength = length;
  return task;
}

// Runs one task on a download thread, synchronously on the test's thread.
void runTask(CDownloadTask& task, int fd) {
  CDownloadThread thread(nullptr, fd);
  // doTask has to come first, as it hands over the task that taskBusiness then works through. The
  // caller keeps ownership and reads status and positions from the task afterwards.
  thread.doTask(&task);
  thread.taskBusiness();
}

class RangedDownloadTest : public EngineTest {
 protected:
  // Random content makes a block written at the wrong offset show up in a byte-by-byte comparison.
  void SetUp() override { body = testing_support::RandomBytes(SIZE); }
  std::string body;
};

struct RangedCase {
  const char* name;
  int64_t start, end, downloaded;  // downloaded < 0: from start
  bool honourRanges;
  // A non-zero shift makes the Content-Range of the answer disagree with the range that was asked
  // for.
  int64_t contentRangeShift;
  // Number of body bytes sent before the connection is cut; -1 sends the body whole.
  int64_t cutAfter;
  int64_t taskLength;  // 0: the real size
  int expectedStatus;
  // The next byte to fetch after the run, so for a failed task it is also where a later attempt
  // would resume.
  int64_t expectedPos;
  int64_t writtenFrom, writtenTo;  // bytes [from, to) equal the source; the rest stays zero
  // Last and with a default, so that the rows which don't need it can leave it out.
  bool lowerCaseHeaders = false;
};

class RangedCaseTest : public RangedDownloadTest, public ::testing::WithParamInterface<RangedCase> {};

TEST_P(RangedCaseTest, WritesOnlyTheRightBytes) {
  const RangedCase& c = GetParam();
  TestResource resource;
  resource.body = body;
  resource.honourRanges = c.honourRanges;
  resource.contentRangeShift = c.contentRangeShift;
  resource.cutAfter = c.cutAfter;
  resource.lowerCaseHeaders = c.lowerCaseHeaders;
  server.Set("/f", resource);
  const std::string out = Path("out.bin");
  OutputFile file(out);
  // The task's length is checked against the total the server states, so a row with SIZE + 1 plays
  // a file that changed since it was probed.
  auto task = makeTask(server.Url("/f"), c.start, c.end, c.taskLength ? c.taskLength : SIZE, c.downloaded);
  runTask(*task, file.fd());

  EXPECT_EQ(task->status.load(), c.expectedStatus);
  EXPECT_EQ(task->DownloadedPos.load(), c.expectedPos);
  // A failed run adds exactly one to the counter, and a successful one leaves it alone.
  EXPECT_EQ(task->RequestTimes.load(), c.expectedStatus == TASK_FAILED ? 1 : 0);
  std::string written = ReadWholeFile(out);
  // The file ends at the last byte written, for example at 6000 in the first row, so it is padded
  // with zeros to let the loop compare all SIZE positions.
  written.resize(SIZE, '\0');
  for (int64_t i = 0; i < SIZE; ++i) {
    const char expected = i >= c.writtenFrom && i < c.writtenTo ? body[i] : '\0';
    ASSERT_EQ(written[i], expected) << c.name << " byte " << i;
  }
}

// An answer that ignores the range is accepted only when the task spans the whole file, and then
// it is written from byte 0 even if 7000 bytes were already there. In the last row 2000 bytes are
// requested and 1000 arrive: the task fails, but the position moves to 5000 and bytes 4000 to 4999
// stay in the file, so a retry needs just the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangedCaseTest,
    ::testing::Values(
        // name, start, end, downloaded, ranges, shift, cut, length, status, pos, from, to
        RangedCase{"middle", 4000, 5999, -1, true, 0, -1, 0, TASK_DONE, 6000, 4000, 6000},
        RangedCase{"last task asks one past the end", 5000, SIZE, -1, true, 0, -1, 0, TASK_DONE, SIZE, 5000, SIZE},
        RangedCase{"resumes after a partial write", 4000, 5999, 5000, true, 0, -1, 0, TASK_DONE, 6000, 5000, 6000},
        // A stop right after byte EndPos - 1 once looked finished; the last byte is fetched.
        RangedCase{"one byte left", 4000, 5999, 5999, true, 0, -1, 0, TASK_DONE, 6000, 5999, 6000},
        // The whole file for a task that covers part of it: nothing placed, the run is
        // told to go on as one stream.
        RangedCase{"ignored range from 0 writes nothing", 0, 2999, -1, false, 0, -1, 0, TASK_FAILED, 0, 0, 0},
        RangedCase{"ignored range for the whole file is placed", 0, SIZE, -1, false, 0, -1, 0, TASK_DONE, SIZE, 0,
                   SIZE},
        // Resuming the single stream of such a server starts over from byte 0.
        RangedCase{"ignored range resumed starts over", 0, SIZE, 7000, false, 0, -1, 0, TASK_DONE, SIZE, 0, SIZE},
        RangedCase{"lower case header names", 4000, 5999, -1, true, 0, -1, 0, TASK_DONE, 6000, 4000, 6000, true},
        RangedCase{"ignored range further on writes nothing", 4000, 5999, -1, false, 0, -1, 0, TASK_FAILED, 4000, 0, 0},
        RangedCase{"content range from elsewhere writes nothing", 4000, 5999, -1, true, 100, -1, 0, TASK_FAILED, 4000,
                   0, 0},
        RangedCase{"changed total writes nothing", 4000, 5999, -1, true, 0, -1, SIZE + 1, TASK_FAILED, 4000, 0, 0},
        RangedCase{"cut half-way keeps the received half", 4000, 5999, -1, true, 0, 1000, 0, TASK_FAILED, 5000, 4000,
                   5000}),
    CaseName());

TEST_F(RangedDownloadTest, FinishedTaskMakesNoRequest) {
  server.Set("/f", TestResource::Body(body));
  OutputFile file(Path("out.bin"));
  // 6000 is EndPos + 1, the first position that counts as finished; at 5999 one request would
  // still be made, as the "one byte left" row shows.
  auto task = makeTask(server.Url("/f"), 4000, 5999, SIZE, 6000);
  runTask(*task, file.fd());
  EXPECT_EQ(task->status.load(), TASK_DONE);
  EXPECT_EQ(server.GetCount("/f"), 0);
}

TEST_F(RangedDownloadTest, RequestsTheRemainingRange) {
  server.Set("/f", TestResource::Body(body));
  OutputFile file(Path("out.bin"));
  auto task = makeTask(server.Url("/f"), 4000, 5999, SIZE, 4500);
  runTask(*task, file.fd());
  // The request begins at DownloadedPos, not StartPos, and both ends are inclusive as HTTP ranges
  // are. Comparing the whole list also proves that a single request was sent.
  EXPECT_EQ(server.Ranges("/f"), std::vector<std::string>{"bytes=4500-5999"});
}

TEST_F(RangedDownloadTest, CollectsCloudflareTrail) {
  TestResource resource = TestResource::Body(body);
  resource.headers = {"CF-Cache-Status: HIT", "CF-RAY: 7d1f2a3b4c5d6e7f-SJC"};
  server.Set("/f", resource);
  OutputFile file(Path("out.bin"));
  auto task = makeTask(server.Url("/f"), 0, 999, SIZE);
  runTask(*task, file.fd());
  // The trail joins the location code after the dash in CF-RAY with the cache status.
  EXPECT_EQ(task->HeaderTrail, "SJC/HIT");

  auto same = makeTask(server.Url("/f"), 0, 999, SIZE);
  same->CdnStatus = "SJC/HIT";  // a trail equal to the probe's status tells nothing
  runTask(*same, file.fd());
  EXPECT_EQ(same->HeaderTrail, "");
}

TEST_F(RangedDownloadTest, TaskWithoutLengthIgnoresHeaders) {
  TestResource resource = TestResource::Body(body);
  resource.headers = {"CF-Cache-Status: HIT", "CF-RAY: 7d1f2a3b4c5d6e7f-SJC"};
  server.Set("/f", resource);
  OutputFile file(Path("out.bin"));
  // These headers give SJC/HIT in the test above; with a ContentLength of 0 the same answer leaves
  // the trail empty.
  auto task = makeTask(server.Url("/f"), 0, 999, 0);
  runTask(*task, file.fd());
  EXPECT_EQ(task->HeaderTrail, "");
}

TEST_F(RangedDownloadTest, PositionsBeyondFourGigabytes) {
  // 5368709137 doesn't fit in 32 bits: a position cut to that width would become 1073741841 and
  // land in the wrong place.
  constexpr int64_t BIG = 5LL * 1024 * 1024 * 1024 + 17;
  TestResource resource;
  // The server computes each byte from its offset, so no 5 GiB body has to be held in memory.
  resource.patternSize = BIG;
  server.Set("/big", resource);
  const std::string out = Path("sparse.bin");
  OutputFile file(out);
  const int64_t start = BIG - 5000;
  auto task = makeTask(server.Url("/big"), start, BIG, BIG);
  runTask(*task, file.fd());
  ASSERT_EQ(task->status.load(), TASK_DONE);
  EXPECT_EQ(task->DownloadedPos.load(), BIG);
  std::string tail(5000, '\0');
  // Only the tail is read back, since everything before start is a hole in the sparse file. The
  // expected bytes depend on their offset, so data fetched from another position would not match.
  ASSERT_EQ(::pread(file.fd(), tail.data(), tail.size(), start), 5000);
  for (int64_t i = 0; i < 5000; ++i) ASSERT_EQ(tail[i], testing_support::PatternByte(start + i)) << i;
}

TEST_F(EngineTest, NullHandleFailsWithoutNetwork) {
  CLibcurlTool tool(nullptr);
  char headers[CLibcurlTool::HEADER_BUFFER_SIZE] = {};
  long status = 0;
  std::string body;
  EXPECT_EQ(tool.httpGet(server.Url("/x").c_str(), headers, status), CURLE_FAILED_INIT);
  EXPECT_EQ(tool.httpGet(server.Url("/x").c_str(), body), CURLE_FAILED_INIT);
  // HEAD and GET are counted together because the two overloads may use different methods; neither
  // may reach the server.
  EXPECT_EQ(server.HeadCount("/x") + server.GetCount("/x"), 0);
}

TEST_F(EngineTest, HeaderProbeReturnsEveryHopAndLastStatus) {
  server.Set("/a", TestResource::Redirect(server.Url("/b")));
  server.Set("/b", TestResource::Redirect(server.Url("/c"), 301));
  server.Set("/c", TestResource::Body("hello"));
  CLibcurlTool tool(curl_easy_init());
  char headers[CLibcurlTool::HEADER_BUFFER_SIZE] = {};
  long status = 0;
  EXPECT_EQ(tool.httpGet(server.Url("/a").c_str(), headers, status), CURLE_OK);
  // Redirects are followed, so the status belongs to /c, while the header text also holds the 302
  // and 301 answers before it.
  EXPECT_EQ(status, 200);
  const std::string text(headers);
  EXPECT_NE(text.find("HTTP/1.1 302"), std::string::npos);
  EXPECT_NE(text.find("HTTP/1.1 301"), std::string::npos);
  EXPECT_NE(text.find("Content-Length: 5"), std::string::npos);
  // Strictly less, which leaves room in the fixed buffer for the terminating zero.
  EXPECT_LT(text.size(), CLibcurlTool::HEADER_BUFFER_SIZE);
}

// A ranged request may last far longer than the limit of silence, as long as bytes
// keep coming; a line that goes silent ends at that limit.
TEST_F(RangedDownloadTest, SilenceLimitsTheLineNotTheRequest) {
  TransferOptions options;
  options.silenceLimitSeconds = 1;
  const std::string big = testing_support::RandomBytes(300000);
  TestResource slow = TestResource::Body(big);
  // 300000 bytes at this rate take three times the one-second limit, so a limit on the total time
  // would fail this task.
  slow.bytesPerSecond = 100000;  // three seconds for the whole range
  server.Set("/slow", slow);
  TestResource silent = TestResource::Body(big);
  silent.stallAfter = 1000;
  server.Set("/silent", silent);
  OutputFile file(Path("out.bin"));
  {
    CDownloadThread thread(nullptr, file.fd(), options);
    auto task = makeTask(server.Url("/slow"), 0, 300000, 300000);
    thread.doTask(task.get());
    thread.taskBusiness();
    EXPECT_EQ(task->status.load(), TASK_DONE);
    EXPECT_EQ(ReadWholeFile(Path("out.bin")), big);
  }
  {
    CDownloadThread thread(nullptr, file.fd(), options);
    auto task = makeTask(server.Url("/silent"), 0, 300000, 300000);
    thread.doTask(task.get());
    thread.taskBusiness();
    // Frees the answer the server is still holding back. It must follow taskBusiness, or the line
    // would not stay silent until the limit ends it.
    server.ReleaseStalls();
    EXPECT_EQ(task->status.load(), TASK_FAILED);
    // The bytes that came before the silence are kept, just as with a cut connection.
    EXPECT_EQ(task->DownloadedPos.load(), 1000);
  }
}

// A long redirect chain: the probe's header text keeps the last answer whole.
TEST_F(EngineTest, HeaderProbeKeepsTheLastAnswerOfALongChain) {
  std::vector<std::string> padding;
  // Each line is a little over 100 bytes, so 40 of them on four redirects add up to roughly 17000
  // bytes of header text.
  for (int i = 0; i < 40; ++i) padding.push_back("X-Padding-" + std::to_string(i) + ": " + std::string(90, 'p'));
  for (int hop = 0; hop < 4; ++hop) {
    TestResource redirect = TestResource::Redirect(server.Url("/r" + std::to_string(hop + 1)));
    redirect.headers = padding;
    server.Set("/r" + std::to_string(hop), redirect);
  }
  server.Set("/r4", TestResource::Body("0123456789"));
  CLibcurlTool tool(curl_easy_init());
  std::string headers;
  long status = 0;
  EXPECT_EQ(tool.httpGet(server.Url("/r0").c_str(), headers, status), CURLE_OK);
  EXPECT_EQ(status, 200);
  // Proves that the chain outgrew the fixed buffer; otherwise the check on the last answer would
  // show nothing about long chains.
  EXPECT_GT(headers.size(), CLibcurlTool::HEADER_BUFFER_SIZE);
  // The line ending is part of the search, so a longer number that starts with 10 can't match.
  EXPECT_NE(headers.find("Content-Length: 10\r\n"), std::string::npos);
}

// Only http and https, for requests and for redirects.
TEST_F(EngineTest, OtherProtocolsAreRefused) {
  server.Set("/to-file", TestResource::Redirect("file:///etc/hostname"));
  CLibcurlTool tool(curl_easy_init());
  // The last address starts as a permitted http request and is refused at its redirect, with the
  // same error code as the direct ones.
  for (const std::string& url : {std::string("file:///etc/hostname"), std::string("ftp://127.0.0.1:9/x"),
                                 std::string("dict://127.0.0.1:9/x"), server.Url("/to-file")}) {
    std::string body;
    EXPECT_EQ(tool.httpGet(url.c_str(), body), CURLE_UNSUPPORTED_PROTOCOL) << url;
    EXPECT_EQ(body, "") << url;
    std::string headers;
    long status = 0;
    EXPECT_EQ(tool.httpGet(url.c_str(), headers, status), CURLE_UNSUPPORTED_PROTOCOL) << url;
  }
  OutputFile file(Path("out.bin"));
  // The ranged download is a separate path from httpGet, so the refusal is checked there too: the
  // task fails and the output file stays empty.
  auto task = makeTask("file:///etc/hostname", 0, 99, 100);
  runTask(*task, file.fd());
  EXPECT_EQ(task->status.load(), TASK_FAILED);
  EXPECT_EQ(ReadWholeFile(Path("out.bin")), "");
}

TEST_F(EngineTest, BodyGetKeepsBodyAndCode) {
  server.Set("/t", TestResource::Body("some text"));
  CLibcurlTool tool(curl_easy_init());
  std::string body;
  EXPECT_EQ(tool.httpGet(server.Url("/t").c_str(), body), CURLE_OK);
  EXPECT_EQ(body, "some text");
}

TEST_F(EngineTest, PostSendsBodyAndAppendsAnswer) {
  httplib::Server http;
  std::string received;
  http.Post("/p", [&](const httplib::Request& request, httplib::Response& response) {
    received = request.body;
    response.set_content("ok", "text/plain");
  });
  // Binding before the thread starts makes the free port known here; the loop below then waits
  // until the server is really listening.
  const int port = http.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { http.listen_after_bind(); });
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CLibcurlTool tool(nullptr);  // POST makes its own handle
  std::string response = "was:";
  // EXPECT rather than ASSERT: an early return would destroy a thread that has not been joined,
  // which terminates the process.
  EXPECT_EQ(tool.HttpPost("http://127.0.0.1:" + std::to_string(port) + "/p", "a=1&b=2", response), CURLE_OK);
  http.stop();
  // The handler fills received on the server's side, so it is read only after the join.
  serving.join();
  EXPECT_EQ(received, "a=1&b=2");
  // The answer is appended to what the string already held, so a caller that reuses a string must
  // clear it first.
  EXPECT_EQ(response, "was:ok");
}

// The texts are compared exactly, leading space included. Several codes can share one text, as 13
// and 14 do, and a code without its own text falls back to a general one that ends in its number,
// such as 19 or 60.
TEST(FigureErrorTest, TextsForCodes) {
  const std::pair<int, const char*> cases[] = {
      {1, " ProtoControl Unsupport!"}, {4, " libcurl InitFailed，Please Try again!"},
      {6, " cannt resovlve server!"},  {13, " Curl unknow error!"},
      {14, " Curl unknow error!"},     {18, " 服务器返回文件大小非法"},
      {23, " 接收数据错误"},           {28, " Curl Time out"},
      {33, " 请求的数据范围错误"},     {19, " Curl Else Error: 19"},
      {60, " Curl Else Error: 60"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(CLibcurlTool::errorText(static_cast<CURLcode>(code)), text) << code;
  }
}

}  // namespace
}  // namespace engine_test
