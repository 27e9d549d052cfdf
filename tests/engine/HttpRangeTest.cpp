// The request-head reading of the loopback file servers (the engine's test server and
// the demo's): what a downloader's Range header gets back decides what these tests
// and the demo prove, so a misread range must not pass unnoticed.
#include "support/HttpRange.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ParseByteRange;
using testing_support::RequestHeader;

TEST(HttpRangeTest, RangesAgainstABodyOfTenBytes) {
  struct Case {
    const char* value;
    bool parsed;
    int64_t first, last;
    bool satisfiable;
  } cases[] = {
      {"bytes=0-9", true, 0, 9, true},
      {"bytes=0-0", true, 0, 0, true},
      {"bytes=3-", true, 3, 9, true},
      {"bytes=5-99", true, 5, 9, true},   // past the end: clamped
      {"bytes=10-", true, 10, 9, false},  // starts past the end: 416
      {"bytes=10-20", true, 10, 9, false},
      {"bytes=5-2", false, 0, 0, false},  // last before first: whole body
      {"bytes=-5", false, 0, 0, false},   // suffix ranges are not served
      {"bytes=0-1,4-5", false, 0, 0, false},
      {"bytes=x-1", false, 0, 0, false},
      {"bytes=1-x", false, 0, 0, false},
      {"items=0-1", false, 0, 0, false},
      {"", false, 0, 0, false},
      {"bytes=99999999999999999999-", false, 0, 0, false},  // no overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto range = ParseByteRange(c.value, 10);
    ASSERT_EQ(range.has_value(), c.parsed);
    if (!range) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->satisfiable, c.satisfiable);
  }
}

TEST(HttpRangeTest, HeaderNamesInAnyCaseAndOnlyInTheHead) {
  const std::string head =
      "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\nrAnGe:   bytes=1-2\r\nX-Range-Note: no\r\n\r\nRange: bytes=7-8\r\n";
  EXPECT_EQ(RequestHeader(head, "range"), "bytes=1-2");
  EXPECT_EQ(RequestHeader(head, "host"), "127.0.0.1");
  EXPECT_EQ(RequestHeader(head, "accept"), "");
  // A line of the body that looks like a header is not one.
  EXPECT_EQ(RequestHeader("GET / HTTP/1.1\r\n\r\nRange: bytes=0-1\r\n", "range"), "");
  // Bare line feeds end lines as well.
  EXPECT_EQ(RequestHeader("GET / HTTP/1.1\nRange: bytes=4-\n\n", "Range"), "bytes=4-");
}

}  // namespace
