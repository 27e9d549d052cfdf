// The work folder may be reachable by another user who plants symbolic links where the
// engine's files will be. No link is ever followed: what it points at stays untouched,
// and the download either goes on with files of its own or fails cleanly.
#include <unistd.h>

#include <filesystem>

#include "EngineFixture.h"
#include "engine/DownLoadImpl.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TestResource;

struct PlantedLink {
  const char* name;
  // The engine's file the link stands in for: the output path plus this suffix.
  const char* suffix;
  EnumErrorCode expected;
};

class PlantedLinkTest : public EngineTest, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(PlantedLinkTest, LinkIsNeverFollowed) {
  const PlantedLink& c = GetParam();
  const std::string body = testing_support::RandomBytes(5 * 1048576);
  server.Set("/f", TestResource::Body(body));
  const std::string victim = dir.Write("victim.txt", "precious").string();
  const std::string out = Path("setup.bin");
  const std::string link = out + c.suffix;
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);

  testing_support::ManualClock manual;
  std::string report;
  const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile(
      server.Url("/f"), out, report, [&](int64_t, int64_t) { manual.Advance(10); }, Context(&manual));
  EXPECT_EQ(result, c.expected);
  if (result == EC_SUCCESS) {
    EXPECT_EQ(ReadWholeFile(out), body);
    CDownLoadImpl::checkMD5(out, "", "", "1.0");
  }
  EXPECT_EQ(ReadWholeFile(victim), "precious");
  // The link was either left alone or replaced by a file of the engine's own.
  std::error_code ignored;
  const auto kind = std::filesystem::symlink_status(link, ignored).type();
  EXPECT_TRUE(kind == std::filesystem::file_type::symlink || kind == std::filesystem::file_type::regular ||
              kind == std::filesystem::file_type::not_found);
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedLinkTest,
                         ::testing::Values(PlantedLink{"output file", "", EC_OPEN_FILE_FAILED},
                                           PlantedLink{"task info file", ".xml", EC_SUCCESS},
                                           PlantedLink{"task info temporary file", ".xml.tmp", EC_SUCCESS},
                                           PlantedLink{"companion record", ".db", EC_SUCCESS}),
                         CaseName());

}  // namespace
}  // namespace engine_test
