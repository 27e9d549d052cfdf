// Header texts as libcurl collects them: the responses of a redirect chain, a proxy's
// 407 before the answer to the repeated request, a 100 Continue, folded and repeated
// fields, names in any case. Only the last response speaks about the file.
#include "engine/HttpHeaders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using http_headers::HeaderBlock;
using http_headers::Response;

struct BlockCase {
  const char* name;
  std::string text;
  int responses;
  long status;
  // Empty both when the field is missing and when its value is no usable number: "12abc" must not
  // be read as 12, nor twenty nines be cut down to fit 64 bits.
  std::optional<int64_t> length;
  int64_t rangeTotal;  // -2: no Content-Range
  std::string type;
  // Taken from the earliest response that has a Location, not from the last one; empty when none
  // has it.
  std::string firstLocation;
};

TEST(HttpHeaders, TheLastResponseOfABlockCounts) {
  const std::vector<BlockCase> cases = {
      {"proxy login then the file",
       "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Type: text/html\r\nContent-Length: 3174\r\n"
       "Proxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1113131\r\n\r\n",
       2, 200, 1113131, -2, "application/octet-stream", ""},
      {"redirect then a range",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /files/b.exe\r\nContent-Length: 162\r\n\r\n"
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/5000\r\nContent-Length: 1\r\n\r\n",
       2, 206, 1, 5000, "", "/files/b.exe"},
      {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", 2, 200, 42,
       -2, "", ""},
      {"tunnel then the answer", "HTTP/1.1 200 Connection established\r\n\r\nHTTP/2 200\r\ncontent-length: 7\r\n\r\n",
       2, 200, 7, -2, "", ""},
      {"lower-case names and blanks",
       "HTTP/1.1 200 OK\r\ncontent-length:   99  \r\ncontent-type:\tText/HTML; charset=utf-8\r\n\r\n", 1, 200, 99, -2,
       "Text/HTML; charset=utf-8", ""},
      {"folded line", "HTTP/1.1 200 OK\r\nContent-Type: application/\r\n  octet-stream\r\nContent-Length: 5\r\n\r\n", 1,
       200, 5, -2, "application/ octet-stream", ""},
      {"repeated fields: the first counts", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 20\r\n\r\n", 1,
       200, 10, -2, "", ""},
      {"a name inside another is not that name",
       "HTTP/1.1 200 OK\r\nContent-Location: /x\r\nX-Content-Length: 5\r\nX-Content-Type: text/html\r\n\r\n", 1, 200,
       std::nullopt, -2, "", ""},
      {"a length that is not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 1, 200, std::nullopt, -2,
       "", ""},
      {"a length too large", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 1, 200, std::nullopt,
       -2, "", ""},
      {"unknown total", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */*\r\n\r\n", 1, 416, std::nullopt,
       -1, "", ""},
      {"no status line at all", "Content-Length: 3\r\n\r\n", 1, 0, 3, -2, "", ""},
      {"empty text", "", 1, 0, std::nullopt, -2, "", ""},
      {"lines without a line end", "HTTP/1.1 200 OK\nContent-Length: 8", 1, 200, 8, -2, "", ""},
      {"a body after the header is no field", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nContent-Length: 5\r\n", 1,
       200, 4, -2, "", ""},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HeaderBlock block = HeaderBlock::Parse(c.text);
    const Response& last = block.Last();
    EXPECT_EQ(c.responses, block.Responses());
    EXPECT_EQ(c.status, last.Status());
    EXPECT_EQ(c.length, last.ContentLength());
    const auto range = last.ContentRange();
    // The -2 is supplied here, not by the parser, so a header that is present but gives no total
    // stays distinct from a missing one.
    EXPECT_EQ(c.rangeTotal, range ? range->total : -2);
    EXPECT_EQ(c.type, last.ContentType());
    // In the redirect case the last response is the 206, which has no Location, so the search over
    // the whole block must find the 301 and yield "/files/b.exe". The result is null when no
    // response has the field.
    const Response* hop = block.FirstWith("location");
    EXPECT_EQ(c.firstLocation, hop != nullptr ? hop->Location() : "");
  }
}

TEST(HttpHeaders, RepeatedFieldsAreKeptInOrderAndRawValuesKeepTheirBlanks) {
  const HeaderBlock block = HeaderBlock::Parse(
      "HTTP/1.1 302 Found\r\nCF-RAY: 1-AMS\r\n\r\n"
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nCF-Cache-Status: HIT\r\nX-Cache:HIT\r\n\r\n");
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), block.Last().Values("Set-Cookie"));
  // RawValue keeps the blank after the colon, whereas Value trims it: the padded "99" and the tab
  // before "Text/HTML" above rely on that trimming.
  EXPECT_EQ(" HIT", block.Last().RawValue("cf-cache-status"));
  EXPECT_EQ("HIT", block.Last().Value("X-CACHE"));
  // Fields of an earlier response do not carry over: CF-RAY came with the 302 and can only be
  // reached through FirstWith.
  EXPECT_FALSE(block.Last().Has("CF-RAY"));
  // ASSERT ends the test here on null, because the next check dereferences the pointer.
  ASSERT_NE(nullptr, block.FirstWith("CF-RAY"));
  EXPECT_EQ(302, block.FirstWith("CF-RAY")->Status());
  EXPECT_EQ(2u, block.All().size());
}

TEST(HttpHeaders, ByteRanges) {
  struct Case {
    const char* value;
    int64_t first, last, total;
    bool hasTotal;
  };
  const Case cases[] = {
      {"bytes 0-99/100", 0, 99, 100, true}, {" bytes 4194304-8388607/9000000 ", 4194304, 8388607, 9000000, true},
      {"bytes */5000", -1, -1, 5000, true}, {"bytes 0-99", 0, 99, -1, false},
      {"bytes 0-99/*", 0, 99, -1, true},    {"bytes 0-1/99999999999999999999", 0, 1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const http_headers::ByteRange range = http_headers::ParseByteRange(c.value);
    EXPECT_EQ(c.first, range.first);
    EXPECT_EQ(c.last, range.last);
    EXPECT_EQ(c.total, range.total);
    EXPECT_EQ(c.hasTotal, range.hasTotal);
  }
}

// One response fed line by line, as the transfer's header callback gets it: a status
// line starts it afresh, the empty line ends it, and its size stays bounded.
TEST(HttpHeaders, LineByLineAndBounded) {
  // One object takes all the lines below, so each step depends on what the steps before it left
  // behind.
  Response response;
  EXPECT_FALSE(response.AddLine("HTTP/1.1 407 Proxy Authentication Required\r\n"));
  response.AddLine("Content-Length: 3174\r\n");
  EXPECT_TRUE(response.AddLine("\r\n"));
  EXPECT_EQ(3174, response.ContentLength());
  // The new status line has to drop the 407's fields, or its length of 3174 would pass for that of
  // the 206.
  response.AddLine("HTTP/1.1 206 Partial Content\r\n");
  EXPECT_EQ(206, response.Status());
  EXPECT_FALSE(response.Has("Content-Length"));
  // Each filler line is 10 + 1000 + 2 = 1012 bytes, so a hundred of them offer 101200 bytes.
  const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  for (int i = 0; i < 100; ++i) response.AddLine(filler);
  // The padding makes this line longer than a filler line, so it cannot slip into a remainder that
  // was too small for another filler.
  response.AddLine("Content-Range: bytes 0-9/10" + std::string(filler.size(), ' ') + "\r\n");
  EXPECT_LE(response.Fields().size(), Response::MAX_BYTES / filler.size() + 1);
  EXPECT_FALSE(response.Has("Content-Range"));
}

}  // namespace
