/*
 * Feeds zip bytes built in memory to the skin loader and checks what can be read back by name,
 * what is refused as damaged or over budget, and how the same bytes are found again when appended
 * to a program file with a trailer. The last tests cover the paths derived from the program's own
 * location and from the environment. The module path override outlives a single call, so each test
 * that sets it clears it again with an empty path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "Common/StartupConfig.h"
#include "ZipFixture.h"
#include "platform/Paths.h"
#include "platform/SkinArchive.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using foundation_test::MakeZip;
using platform::SkinArchive;

namespace {

TEST(SkinArchiveTest, ReadsEntriesFromMemory) {
  SkinArchive a;
  ASSERT_TRUE(a.LoadFromMemory(MakeZip({{"configure/configure.xml", "<x/>"}, {"empty.txt", ""}})));
  EXPECT_TRUE(a.IsLoaded());
  EXPECT_EQ(a.ReadFile("configure/configure.xml"), "<x/>");
  EXPECT_EQ(a.ReadFile("configure\\configure.xml"), "<x/>");
  // An entry that exists but is empty gives an empty string, while a missing one gives no value,
  // so the two stay distinguishable.
  EXPECT_EQ(a.ReadFile("empty.txt"), "");
  EXPECT_FALSE(a.ReadFile("missing.xml"));
  EXPECT_EQ(a.FileNames().size(), 2u);
}

TEST(SkinArchiveTest, DamagedArchiveLeavesItEmpty) {
  std::string good = MakeZip({{"a.txt", "hello"}});
  // Half the file loses the directory that a zip keeps at its end; dropping the first 10 bytes
  // keeps that directory but shifts the data away from the offsets stored in it.
  const std::string cases[] = {"", "not a zip at all", good.substr(0, good.size() / 2), good.substr(10)};
  for (const auto& bytes : cases) {
    SkinArchive a;
    // A good load comes first, so the checks below also show that a failed load drops the earlier
    // contents.
    ASSERT_TRUE(a.LoadFromMemory(good));
    EXPECT_FALSE(a.LoadFromMemory(bytes));
    EXPECT_FALSE(a.IsLoaded());
    EXPECT_FALSE(a.ReadFile("a.txt"));
  }
}

// Everything is inflated into memory at start: an archive over the budget is a
// damaged skin (defaults and a log line), whatever its size on disk.
TEST(SkinArchiveTest, OverBudgetArchiveReadsAsDamaged) {
  const std::string config = "<Window><L><Label name=\"Downloader_id\" text=\"277\"/></L></Window>";
  // The config counts as one entry, so the loop starts at 1: entries(6, 16 << 20) is the config
  // plus five fillers of 16 MiB, 80 MiB in all. Zero bytes deflate well, which keeps the zip
  // itself small.
  auto entries = [&](size_t count, size_t size) {
    std::map<std::string, std::string> m{{"configure/configure.xml", config}};
    for (size_t i = 1; i < count; ++i) m["e" + std::to_string(i)] = std::string(size, '\0');
    return m;
  };
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    bool loads;
  } cases[] = {
      {"a skin's worth", entries(100, 4096), true},
      {"as many entries as allowed", entries(platform::MAX_SKIN_ENTRIES, 0), true},
      {"one entry too many", entries(platform::MAX_SKIN_ENTRIES + 1, 0), false},
      {"80 MiB inflated", entries(6, 16 << 20), false},
  };
  for (const auto& c : cases) {
    const std::string zip = MakeZip(c.files);
    testing_support::LogCapture log;
    SkinArchive a;
    EXPECT_EQ(a.LoadFromMemory(zip), c.loads) << c.what;
    EXPECT_EQ(log.Contains(" skin archive over budget"), !c.loads) << c.what;
    EXPECT_EQ(PreReadEmbeddedConfig(zip).downloaderId, c.loads ? 277 : 0) << c.what;
  }
}

TEST(SkinArchiveTest, AppendedArchiveIsFoundBehindTheProgram) {
  testing_support::TempDir dir;
  std::string zip = MakeZip({{"a.txt", "appended"}});
  // The literal is split because a hex escape would otherwise swallow the E of ELF. The length is
  // 1 + 17 = 18 bytes.
  auto exe = dir.Write("Setup", std::string("\x7f"
                                            "ELF program bytes",
                                            18) +
                                    zip + platform::SkinTrailer(zip.size()));
  EXPECT_EQ(platform::ReadAppendedSkin(exe), zip);

  platform::SetModulePathForTesting(exe);
  EXPECT_EQ(platform::OwnSkinArchiveBytes(), zip);
  platform::SetModulePathForTesting({});
}

TEST(SkinArchiveTest, BadTrailersAreIgnored) {
  testing_support::TempDir dir;
  std::string zip = MakeZip({{"a.txt", "x"}});
  std::string badLength = platform::SkinTrailer(1ull << 40);
  std::string wrongMagic = platform::SkinTrailer(zip.size());
  wrongMagic[0] = 'X';
  // In turn: too short for a trailer, no trailer, a trailer with its first byte changed, a claimed
  // length of 2^40 bytes, and a trailer for an empty archive.
  const std::string files[] = {"short", "program" + zip, "program" + zip + wrongMagic, zip + badLength,
                               platform::SkinTrailer(0)};
  for (const auto& content : files) EXPECT_FALSE(platform::ReadAppendedSkin(dir.Write("Setup", content)));
  EXPECT_FALSE(platform::ReadAppendedSkin(dir / "missing"));
}

TEST(PathsTest, ModulePathAndTempPath) {
  EXPECT_EQ(platform::ModulePath().filename(), "foundation_tests");
  platform::SetModulePathForTesting("/some/where/Setup");
  EXPECT_EQ(platform::ModuleDir(), "/some/where");
  platform::SetModulePathForTesting({});
  testing_support::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  EXPECT_EQ(platform::TempPath(), (dir / ("quillmarch-setup-" + std::to_string(geteuid()))).string() + "/");
  unsetenv("TMPDIR");
}

TEST(PathsTest, SpecialFolders) {
  testing_support::TempDir dir;
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  EXPECT_EQ(platform::DesktopDir(), dir / "Desktop");
  dir.Write("cfg/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // The file was written after the first call, so the folder is looked up afresh each time.
  EXPECT_EQ(platform::DesktopDir(), dir / "Schreibtisch");
  auto pf = platform::ProgramFilesDir();
  EXPECT_TRUE(pf == "/opt" || pf == dir / ".local/share") << pf;
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
