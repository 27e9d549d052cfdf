/*
 * Posts files through crash::UploadProductLog to a local server and checks the multipart form that
 * arrives, the generated upload names and the returned codes. The tests read the recorded request
 * back from the server, so they see what was really transmitted. Results covered are 0 for an
 * answer of 200, -1 for a path that is too short and -3 for a failed transfer or another status.
 */
#include "crash/UploadProductLog.h"

#include <gtest/gtest.h>

#include <regex>

#include "UploadServer.h"
#include "platform/Endpoints.h"
#include "support/TempDir.h"

namespace {

using crash_test::UploadServer;
using testing_support::TempDir;

class UploadProductLogTest : public ::testing::Test {
 protected:
  // The endpoint is looked up by name, not passed to the upload call, so it has to be redirected
  // before the call and reset afterwards.
  void SetUp() override { platform::OverrideEndpoint("log_upload", server.Url()); }
  void TearDown() override { platform::OverrideEndpoint("log_upload", ""); }

  UploadServer server;
  TempDir dir;
};

TEST_F(UploadProductLogTest, SendsTheFormPartsInOrderWithTheHeaders) {
  // The 20 bytes are the 19 characters written here plus the literal's closing NUL. The NUL in the
  // middle shows that the content is sent by size and not as a C string.
  auto file = dir.Write("bundle.zip", std::string("PK\x05\x06 zip bytes\0tail", 20));
  EXPECT_EQ(0, crash::UploadProductLog(file.string(), "Setup_20261215104100123.zip", "VUZeruzozi2900", "1.0.0.7",
                                       "CrashDmp"));

  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  const auto& parts = requests[0].parts;
  ASSERT_EQ(4u, parts.size());
  EXPECT_EQ("file", parts[0].name);
  EXPECT_EQ("Setup_20261215104100123.zip", parts[0].filename);
  EXPECT_EQ(std::string("PK\x05\x06 zip bytes\0tail", 20), parts[0].content);
  EXPECT_EQ("product_id", parts[1].name);
  EXPECT_EQ("VUZeruzozi2900", parts[1].content);
  EXPECT_EQ("version", parts[2].name);
  EXPECT_EQ("1.0.0.7", parts[2].content);
  EXPECT_EQ("catalogue", parts[3].name);
  EXPECT_EQ("CrashDmp", parts[3].content);

  const auto& headers = requests[0].headers;
  // The count is asserted first because the line below dereferences the result of find, which must
  // not be the end iterator.
  ASSERT_EQ(1u, headers.count("Accept"));
  EXPECT_EQ("*/*", headers.find("Accept")->second);
  ASSERT_EQ(1u, headers.count("Content-Type"));
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test; the boundary after it is left open.
  EXPECT_EQ(0u, headers.find("Content-Type")->second.rfind("multipart/form-data; boundary=", 0));
}

// At this level an empty catalogue drops the part and leaves three. The bundle builder differs: it
// sends "default" instead.
TEST_F(UploadProductLogTest, AnEmptyCatalogueLeavesItsPartOut) {
  auto file = dir.Write("log.zip", "x");
  EXPECT_EQ(0, crash::UploadProductLog(file.string(), "a.zip", "p", "v", ""));
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  std::vector<std::string> names;
  for (const auto& part : requests[0].parts) names.push_back(part.name);
  EXPECT_EQ((std::vector<std::string>{"file", "product_id", "version"}), names);
}

TEST_F(UploadProductLogTest, AnEmptyUploadNameIsGeneratedFromTheTimeAndTheExtension) {
  auto file = dir.Write("log_1.zip", "x");
  EXPECT_EQ(0, crash::UploadProductLog(file.string(), "", "p", "v", "c"));
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_TRUE(std::regex_match(requests[0].parts.at(0).filename, std::regex("NoName_[0-9]{17}\\.zip")))
      << requests[0].parts.at(0).filename;
}

// The extension is what follows the last dot of the last path component: "relative.tar.gz" gives
// .gz, while the dot in "some.folder" does not count and "archive" falls back to .tmp. The stamp
// pads its fields, so 9:04:03 and 21 ms become 090403021.
TEST(GeneratedUploadNameTest, TakesTheExtensionOfTheFileNameOnly) {
  const platform::LocalTime t{2026, 12, 5, 9, 4, 3, 21};
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/tmp/w/log_1.zip", "NoName_20261205090403021.zip"},
      {"/tmp/w/archive", "NoName_20261205090403021.tmp"},
      {"/tmp/some.folder/archive", "NoName_20261205090403021.tmp"},
      {"relative.tar.gz", "NoName_20261205090403021.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, crash::GeneratedUploadName(c.path, t)) << c.path;
}

TEST_F(UploadProductLogTest, FailuresGiveTheirCodes) {
  auto file = dir.Write("bundle.zip", "x");
  // A path shorter than five bytes: nothing is sent.
  EXPECT_EQ(-1, crash::UploadProductLog("a.zi", "n.zip", "p", "v", "c"));
  // The path "a.zi" has four characters and is refused before a connection is made.
  EXPECT_TRUE(server.Requests().empty());
  // Any answer other than 200 is a failure, 201 included.
  for (int status : {201, 204, 404, 500}) {
    server.SetStatus(status);
    EXPECT_EQ(-3, crash::UploadProductLog(file.string(), "n.zip", "p", "v", "c")) << status;
  }
  // Back to 200, so the next failure can only come from the missing file and not from the status.
  server.SetStatus(200);
  // A file that cannot be read fails the transfer.
  EXPECT_EQ(-3, crash::UploadProductLog((dir / "missing.zip").string(), "n.zip", "p", "v", "c"));
}

TEST(UploadProductLogNoServerTest, NoServerIsAFailedTransfer) {
  TempDir dir;
  auto file = dir.Write("bundle.zip", "x");
  int port = 0;
  {
    UploadServer gone;  // a port that was just free and is closed again
    // After the prefix is cut off, the text is the port followed by the path; stoi stops at the
    // slash.
    port = std::stoi(gone.Url().substr(std::string("http://127.0.0.1:").size()));
  }
  platform::OverrideEndpoint("log_upload", "http://127.0.0.1:" + std::to_string(port) + "/v1/productLogUpload");
  EXPECT_EQ(-3, crash::UploadProductLog(file.string(), "n.zip", "p", "v", "c"));
  // Without the fixture there is no TearDown, so the override is cleared by hand.
  platform::OverrideEndpoint("log_upload", "");
}

}  // namespace
