// A web page or nothing where the installer was expected: a network's sign-in page, a
// proxy's error page, a server that answers with an empty file. The attempt ends with
// its own result at once, and what the server said is kept for the user.
#include <filesystem>

#include "EngineFixture.h"
#include "engine/DownLoadImpl.h"
#include "engine/WebPage.h"
#include "support/LocalServices.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

using testing_support::TestResource;

TEST(WebPageTest, TellsPagesFromFiles) {
  struct Case {
    const char* bytes;
    bool page;
  };
  const Case bytes[] = {
      {"<!DOCTYPE html><html>", true},
      {"<!doctype HTML>", true},
      {"\xEF\xBB\xBF \r\n\t<HTML lang=\"en\">", true},
      {"  <html>", true},
      {"MZ\x90\x00", false},
      {"<?xml version=\"1.0\"?><html>", false},
      {"<htm", false},
      {"", false},
      {"text <html>", false},
  };
  for (const Case& c : bytes) EXPECT_EQ(c.page, web_page::BeginsLikeWebPage(c.bytes)) << c.bytes;

  const Case types[] = {
      {"text/html", true},
      {"Text/HTML; charset=utf-8", true},
      {" text/html ;charset=x", true},
      {"text/htmlx", false},
      {"application/octet-stream", false},
      {"text/plain", false},
      {"application/xhtml", false},
      {"", false},
  };
  for (const Case& c : types) EXPECT_EQ(c.page, web_page::IsHtmlContentType(c.bytes)) << c.bytes;
}

TEST(WebPageTest, FileKindReadsTheFirstBytesWithoutFollowingLinks) {
  testing_support::TempDir dir;
  EXPECT_EQ(web_page::Kind::HTML, web_page::FileKind(dir.Write("page", "\n\n<!DOCTYPE html>").string()));
  EXPECT_EQ(web_page::Kind::EMPTY, web_page::FileKind(dir.Write("empty", "").string()));
  EXPECT_EQ(web_page::Kind::NONE, web_page::FileKind(dir.Write("file", "MZ<html>").string()));
  // A file that is not there is NONE, not EMPTY, so the two can be told apart.
  EXPECT_EQ(web_page::Kind::NONE, web_page::FileKind((dir / "absent").string()));
  // The target was found to be HTML above, so NONE for the link can only mean that it was not
  // followed.
  std::filesystem::create_symlink(dir / "page", dir / "link");
  EXPECT_EQ(web_page::Kind::NONE, web_page::FileKind((dir / "link").string()));
}

class WebPageDownloadTest : public EngineTest {
 protected:
  // Members are built in declaration order, so clock must stay declared before useClock, which
  // takes it here and is destroyed first.
  WebPageDownloadTest() : useClock(clock) {}
  EnumErrorCode Download(const std::string& url) {
    DownloadContext context = Context(&clock);
    // Read anew at each call, so a test that replaces findings between downloads sees only the
    // later run's values.
    context.findings = findings;
    std::string report;
    return CDownLoadImpl::SuperDownloadFile(url, Path("setup.bin"), report, {}, context);
  }
  testing_support::ManualClock clock;
  testing_support::ScopedClock useClock;
  std::shared_ptr<ServerFindings> findings = std::make_shared<ServerFindings>();
};

TEST_F(WebPageDownloadTest, PagesAndEmptyFilesEndTheAttemptWithTheirOwnResult) {
  const std::string installer = testing_support::RandomBytes(1200 * 1024);
  TestResource portal = TestResource::Body("<html><body>Sign in to the hotel network</body></html>");
  portal.headers = {"Content-Type: text/html; charset=utf-8"};
  // The header claims a plain file, so only the content gives this page away, behind a byte order
  // mark and a line break.
  TestResource labelled = TestResource::Body("\xEF\xBB\xBF\r\n<!DOCTYPE html><title>Proxy error</title>");
  labelled.headers = {"Content-Type: application/octet-stream"};
  TestResource pageRedirect = TestResource::Redirect("/installer");
  pageRedirect.headers = {"Content-Type: text/html"};
  server.Set("/portal", portal);
  server.Set("/labelled", labelled);
  server.Set("/empty", TestResource::Body(""));
  server.Set("/to-portal", TestResource::Redirect("/portal"));
  server.Set("/page-redirect", pageRedirect);
  server.Set("/installer", TestResource::Body(installer));

  struct Case {
    const char* path;
    EnumErrorCode result;
    const char* log;
    int probes;  // size probes (HEAD) of the path: a page is asked for once
  };
  const Case cases[] = {
      {"/portal", EC_WEB_PAGE, " size probe answered with a web page (text/html; charset=utf-8)", 1},
      {"/to-portal", EC_WEB_PAGE, " size probe answered with a web page", 1},
      {"/empty", EC_EMPTY_FILE, " size probe answered with an empty file", 1},
      // Served as a file: found once it is on disk.
      {"/labelled", EC_WEB_PAGE, " downloaded file is a web page instead of the installer", 1},
      // A redirect's own page is no answer: the file at its end is.
      {"/page-redirect", EC_SUCCESS, " Download Stopped", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new capture for each row, so that a message logged by an earlier row cannot satisfy this
    // one.
    testing_support::LogCapture log;
    // The rows share one output path; a file or task-info left by the row before could otherwise
    // be resumed or judged in its place.
    std::filesystem::remove(Path("setup.bin"));
    std::filesystem::remove(Path("setup.bin.xml"));
    EXPECT_EQ(c.result, Download(server.Url(c.path)));
    EXPECT_TRUE(log.Contains(c.log));
    // Counts add up over the rows. "/to-portal" leads to "/portal" again, so the row for "/portal"
    // has to come first to find a count of 1.
    EXPECT_EQ(c.probes, server.HeadCount(c.path));
  }
  // One findings object served all the rows: neither a page, an empty file nor a redirect is
  // recorded as an HTTP error status.
  EXPECT_EQ(0, findings->httpStatus.load());
}

TEST_F(WebPageDownloadTest, WhatTheServerSaidIsKeptForTheUser) {
  // Nothing is set for this path, so the server answers 404 and the probe gets no size.
  EXPECT_EQ(EC_GET_SIZE_FAILED, Download(server.Url("/missing")));
  EXPECT_EQ(404, findings->httpStatus.load());
  // Without a new object the 404 of the first download could still be there when the second is
  // checked.
  findings = std::make_shared<ServerFindings>();
  EXPECT_EQ(EC_GET_SIZE_FAILED,
            Download("http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()) + "/setup.exe"));
  // No connection means no HTTP answer, so the status stays 0 and the transfer code alone tells
  // the cause.
  EXPECT_EQ(0, findings->httpStatus.load());
  EXPECT_EQ(7, findings->transferCode.load());  // CURLE_COULDNT_CONNECT
}

}  // namespace
}  // namespace engine_test
