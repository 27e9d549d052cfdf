/*
 * Checks how service addresses and local flags are looked up. An address comes from an override if
 * one is set, else from the settings file beside the program, else from the ini file in the skin
 * archive, else it is empty. The settings text is kept after it is read, so a test that changes
 * the file calls ReloadLocalSettings() before it looks again. Module path, archive, overrides and
 * defaults are process-wide, and the fixtures put them back after a test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "ZipFixture.h"
#include "platform/Endpoints.h"
#include "platform/LocalSettings.h"
#include "platform/Paths.h"
#include "platform/SkinArchive.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program path points into the temporary folder, so the settings file is looked for there
    // and not beside the test binary.
    platform::SetModulePathForTesting(dir_ / "Setup");
    // The ini text has a decoy key in another section, blanks around an equals sign and a quoted
    // value; lookups must come out without any of these.
    platform::SkinArchive::Instance().LoadFromMemory(foundation_test::MakeZip(
        {{"configure/endpoints.ini",
          "; defaults\n[Other]\nga4_collect=http://wrong\n[Endpoints]\nga4_collect = http://127.0.0.1:1/g/collect\n"
          "update_service=http://127.0.0.1:2\ncollector=\"http://127.0.0.1:3/collect\"\n"}}));
    // Has to follow the archive load, because the defaults are read from the archive.
    platform::LoadEndpointDefaults();
  }
  void TearDown() override {
    // An empty override removes the entry, so the next test starts from the lower layers.
    platform::OverrideEndpoint("ga4_collect", "");
    platform::SkinArchive::Instance().Clear();
    // Loading again from the emptied archive is what drops this fixture's defaults; clearing the
    // archive has to come first.
    platform::LoadEndpointDefaults();
    platform::SetModulePathForTesting({});
  }
  testing_support::TempDir dir_;
};

TEST_F(EndpointsTest, LayersOverrideInOrder) {
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:1/g/collect");
  EXPECT_EQ(platform::Endpoint("collector"), "http://127.0.0.1:3/collect");
  EXPECT_EQ(platform::Endpoint("log_upload"), "");

  // Section and key are in upper case here and still match. The file names one endpoint, so the
  // other keeps its archive default.
  dir_.Write("qm_downloader.cfg", "[Settings]\nAutoRun=1\n[ENDPOINTS]\nGA4_COLLECT=http://127.0.0.1:9/local\n");
  platform::ReloadLocalSettings();
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:9/local");
  EXPECT_EQ(platform::Endpoint("update_service"), "http://127.0.0.1:2");

  platform::OverrideEndpoint("ga4_collect", "http://127.0.0.1:7/test");
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:7/test");
  // Removing the override brings back the local value, not the archive one.
  platform::OverrideEndpoint("ga4_collect", "");
  EXPECT_EQ(platform::Endpoint("ga4_collect"), "http://127.0.0.1:9/local");
}

TEST_F(EndpointsTest, NonIniLocalFileChangesNothing) {
  static const char junk[] = "\x00\x01garbage=\xff\n[Endpoints";
  // The length is passed because the text starts with a zero byte; built from the pointer alone
  // the string would be empty.
  dir_.Write("qm_downloader.cfg", std::string(junk, sizeof junk - 1));
  platform::ReloadLocalSettings();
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

// The value is trimmed and compared as a number, so " 1 " and "01" set the flag, while "11", "-1"
// and "yes" do not. The section must match too.
TEST_F(LocalFlagTest, OnlyExactlyOneCounts) {
  EXPECT_FALSE(platform::ReadLocalFlag("AutoRun"));  // no file
  struct Case {
    const char* value;
    bool set;
  } cases[] = {{"1", true}, {" 1 ", true},  {"01", true},  {"2", false}, {"0", false},
               {"", false}, {"yes", false}, {"-1", false}, {"11", false}};
  for (const auto& c : cases) {
    dir_.Write("qm_downloader.cfg", std::string("[settings]\nautorun=") + c.value + "\n");
    platform::ReloadLocalSettings();
    EXPECT_EQ(platform::ReadLocalFlag("AutoRun"), c.set) << "value '" << c.value << "'";
  }
  dir_.Write("qm_downloader.cfg", "[Other]\nAutoRun=1\n");
  platform::ReloadLocalSettings();
  EXPECT_FALSE(platform::ReadLocalFlag("AutoRun"));
}

// Changing the file has no effect until the next reload, so a flag cannot flip in the middle of a
// run.
TEST_F(LocalFlagTest, ReadOncePerStart) {
  dir_.Write("qm_downloader.cfg", "[Settings]\nAutoRun=1\n");
  platform::ReloadLocalSettings();
  EXPECT_TRUE(platform::ReadLocalFlag("AutoRun"));
  dir_.Write("qm_downloader.cfg", "[Settings]\nAutoRun=0\n");
  EXPECT_TRUE(platform::ReadLocalFlag("AutoRun"));  // the text read at start stands
  platform::ReloadLocalSettings();
  EXPECT_FALSE(platform::ReadLocalFlag("AutoRun"));
}

// Whatever sits under the name, only a small regular file is read; anything else
// gives the defaults and a log line, at once.
TEST_F(LocalFlagTest, OnlyASmallRegularFileIsRead) {
  const auto cfg = dir_ / "qm_downloader.cfg";
  const std::string on = "[Settings]\nAutoRun=1\n";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool set;
  } cases[] = {
      {"regular file", [&] { dir_.Write("qm_downloader.cfg", on); }, true},
      {"link to a regular file", [&] { std::filesystem::create_symlink(dir_.Write("real.cfg", on), cfg); }, true},
      {"FIFO without a writer", [&] { ASSERT_EQ(mkfifo(cfg.c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", cfg); }, false},
      {"folder", [&] { std::filesystem::create_directory(cfg); }, false},
      {"300 MB file",
       [&] {
         dir_.Write("qm_downloader.cfg", on);
         // Growing the file this way is quick and leaves the valid settings at its start, so a
         // false flag shows that the size was refused, not the content.
         std::filesystem::resize_file(cfg, 300u << 20);
       },
       false},
      {"64 KiB and one byte",
       [&] {
         // Pads to one byte above the limit: the settings take 21 bytes, and the blanks fill up
         // the rest of MAX_LOCAL_SETTINGS_BYTES + 1.
         dir_.Write("qm_downloader.cfg", on + std::string(platform::MAX_LOCAL_SETTINGS_BYTES + 1 - on.size(), ' '));
       },
       false},
  };
  for (const auto& c : cases) {
    // Handles a folder as well as a file, and removes a link without touching its target. A link
    // left in place would send the next write to the file it points to.
    std::filesystem::remove_all(cfg);
    c.plant();
    platform::ReloadLocalSettings();
    // Capture begins after the reload and still sees the log line, because the file is read at the
    // first lookup and not by the reload itself.
    testing_support::LogCapture log;
    EXPECT_EQ(platform::ReadLocalFlag("AutoRun"), c.set) << c.what;
    EXPECT_EQ(log.Contains(" local settings file ignored"), !c.set) << c.what;
  }
}

// Both [A] blocks count as one section, found here as "a". The first k wins, a line without an
// equals sign or without a key is dropped, and trailing blanks and carriage returns are cut.
TEST(IniTest, FirstKeyWinsAndJunkIsSkipped) {
  auto s = platform::ParseIniSection("[A]\nk=1\nk=2\nno equals\n=x\r\n[B]\nk=3\n[A]\nj = two words \r\n", "a");
  // Checked before the lookups, since operator[] would add a missing key and change the size.
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s["K"], "1");
  EXPECT_EQ(s["j"], "two words");
}

}  // namespace
