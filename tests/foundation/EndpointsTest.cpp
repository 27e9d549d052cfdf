#include <gtest/gtest.h>

#include "ZipFixture.h"
#include "platform/Endpoints.h"
#include "platform/LocalSettings.h"
#include "platform/Paths.h"
#include "platform/SkinArchive.h"
#include "support/TempDir.h"

namespace {

class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetModulePathForTesting(dir_ / "Setup");
    platform::SkinArchive::Instance().LoadFromMemory(foundation_test::MakeZip(
        {{"configure/endpoints.ini",
          "; defaults\n[Other]\nga4_collect=http://wrong\n[Endpoints]\nga4_collect = http://127.0.0.1:1/g/collect\n"
          "update_service=http://127.0.0.1:2\ncollector=\"http://127.0.0.1:3/collect\"\n"}}));
    platform::LoadEndpointDefaults();
  }
  void TearDown() override {
    platform::OverrideEndpoint("ga4_collect", "");
    platform::SkinArchive::Instance().Clear();
    platform::LoadEndpointDefaults();
    platform::SetModulePathForTesting({});
  }
  testing_support::TempDir dir_;
};

TEST_F(EndpointsTest, LayersOverrideInOrder) {
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:1/g/collect");
  EXPECT_EQ(platform::Endpoint("collector"), "http://127.0.0.1:3/collect");
  EXPECT_EQ(platform::Endpoint("log_upload"), "");

  dir_.Write("qm_downloader.cfg", "[Settings]\nAutoRun=1\n[ENDPOINTS]\nGA4_COLLECT=http://127.0.0.1:9/local\n");
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:9/local");
  EXPECT_EQ(platform::Endpoint("update_service"), "http://127.0.0.1:2");

  platform::OverrideEndpoint("ga4_collect", "http://127.0.0.1:7/test");
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:7/test");
  platform::OverrideEndpoint("ga4_collect", "");
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:9/local");
}

TEST_F(EndpointsTest, NonIniLocalFileChangesNothing) {
  static const char junk[] = "\x00\x01garbage=\xff\n[Endpoints";
  dir_.Write("qm_downloader.cfg", std::string(junk, sizeof junk - 1));
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:1/g/collect");
}

TEST_F(EndpointsTest, MissingArchiveGivesEmptyEndpoints) {
  platform::SkinArchive::Instance().Clear();
  platform::LoadEndpointDefaults();
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "");
}

class LocalFlagTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetModulePathForTesting(dir_ / "Setup"); }
  void TearDown() override { platform::SetModulePathForTesting({}); }
  testing_support::TempDir dir_;
};

TEST_F(LocalFlagTest, OnlyExactlyOneCounts) {
  EXPECT_FALSE(platform::ReadLocalFlag("AutoRun"));  // no file
  struct Case {
    const char* value;
    bool set;
  } cases[] = {{"1", true}, {" 1 ", true}, {"01", true}, {"2", false}, {"0", false}, {"", false},
               {"yes", false}, {"-1", false}, {"11", false}};
  for (const auto& c : cases) {
    dir_.Write("qm_downloader.cfg", std::string("[settings]\nautorun=") + c.value + "\n");
    EXPECT_EQ(platform::ReadLocalFlag("AutoRun"), c.set) << "value '" << c.value << "'";
  }
  dir_.Write("qm_downloader.cfg", "[Other]\nAutoRun=1\n");
  EXPECT_FALSE(platform::ReadLocalFlag("AutoRun"));
}

TEST(IniTest, FirstKeyWinsAndJunkIsSkipped) {
  auto s = platform::ParseIniSection("[A]\nk=1\nk=2\nno equals\n=x\r\n[B]\nk=3\n[A]\nj = two words \r\n", "a");
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s["K"], "1");
  EXPECT_EQ(s["j"], "two words");
}

}  // namespace
