#include "crash/DiagnosticBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "UploadServer.h"
#include "platform/Endpoints.h"
#include "platform/Paths.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using crash_test::ListZip;
using crash_test::UploadServer;
using crash_test::ZipEntry;
using testing_support::ReadWholeFile;
using testing_support::TempDir;

const char* const URL = "https://downloads.example.test/files/QuillSetup.exe";
// The ZIP method number for deflate. ListZip reports the stored method, so comparing entries also
// proves that they were compressed and not merely stored.
const int DEFLATE = 8;

class DiagnosticBundleTest : public ::testing::Test {
 protected:
  // The override lives outside the fixture object and would outlast it, so TearDown replaces it
  // before this test's server and port go away.
  void SetUp() override { platform::OverrideEndpoint("log_upload", server.Url()); }
  void TearDown() override { platform::OverrideEndpoint("log_upload", ""); }

  // What the work folder holds, by name.
  std::vector<std::string> Listing(const fs::path& folder) const {
    std::vector<std::string> names;
    // Subfolders are listed too, and a missing folder makes the iterator throw. The iteration
    // order is unspecified, hence the sort before lists are compared.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool AnyEndsWith(const std::vector<std::string>& names, const std::string& tail) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      // The length test comes first because the sizes are unsigned: for a name shorter than the
      // tail the subtraction would wrap. For "a.zip" and ".zip" the comparison starts at 5 - 4 =
      // 1.
      return n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0;
    });
  }
  // Makes comparisons independent of the order in which the bundle packed its files. It takes a
  // copy, so the result of ListZip can be passed in directly.
  static std::vector<ZipEntry> Sorted(std::vector<ZipEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    return entries;
  }

  // A file below the program's temporary folder.
  fs::path Put(const std::string& relative, const std::string& content) const {
    const fs::path file = temp / relative;
    // Creates the work folder as a side effect. A test that never calls Put has to create it
    // itself if the archive is to be written there.
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the builder reads them.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  UploadServer server;
  TempDir tmp;
  // The program's temporary folder lies in the test's own.
  testing_support::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  fs::path temp = platform::TempPath();
  fs::path work = temp / "QuillSetup";
};

TEST_F(DiagnosticBundleTest, WorkFolderAndUploadNameRules) {
  EXPECT_EQ("/t/QuillSetup/", crash::BundleWorkFolder(URL, "/t/"));
  EXPECT_EQ("/t/QuillSetup/", crash::BundleWorkFolder(URL, "/t"));
  // The segment "a.b.c" is cut at its first dot, not its last, which leaves "a".
  EXPECT_EQ("/t/a/", crash::BundleWorkFolder("http://h/x/a.b.c", "/t/"));
  // Without a slash, or without a dot after it, no folder can be derived and the result is empty.
  EXPECT_EQ("", crash::BundleWorkFolder("QuillSetup.exe", "/t/"));
  EXPECT_EQ("", crash::BundleWorkFolder("https://h/files/QuillSetup", "/t/"));

  // The stamp has 17 digits with padded fields: 2026 01 02 03 04 05 and 006 for the milliseconds.
  const platform::LocalTime t{2026, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ("QuillSetup_20260102030405006.zip", crash::BundleUploadName("QuillSetup_20251231235959999.log", t));
  // What follows the last underscore is replaced by the new stamp, so "a_b_c.log" keeps "a_b_". A
  // name without an underscore gives an empty result.
  EXPECT_EQ("a_b_20260102030405006.zip", crash::BundleUploadName("a_b_c.log", t));
  EXPECT_EQ("", crash::BundleUploadName("QuillSetup.log", t));
}

TEST_F(DiagnosticBundleTest, DumpBundleCarriesTheLogAndItsDumpAndIsDeletedOnceDelivered) {
  Put("QuillSetup/QuillSetup_20261215104100123.log", "log lines\n");
  // The explicit length keeps the NUL byte and what follows it: 4 + 1 + 1 + 4 = 10 bytes. Built
  // from the bare literal, the string would end after "MDMP".
  Put("QuillSetup/QuillSetup_20261215104100123.log.dmp", std::string("MDMP\0\1dump", 10));
  // Must stay out of the bundle: once the log has a dump of its own, named after the log plus
  // ".dmp", other dumps are not packed.
  Put("QuillSetup/older.dmp", "an earlier crash");

  EXPECT_EQ(0, crash::BuildDiagnosticBundle("QuillSetup_20261215104100123.log", "CrashDmp", "", URL, true));

  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  const auto& parts = requests[0].parts;
  ASSERT_EQ(4u, parts.size());
  // The stamp comes from the real clock, so only its shape can be checked.
  EXPECT_TRUE(std::regex_match(parts[0].filename, std::regex("QuillSetup_[0-9]{17}\\.zip"))) << parts[0].filename;
  EXPECT_EQ("VUZeruzozi2900", parts[1].content);
  EXPECT_EQ(SETUP_FILE_VERSION, parts[2].content);
  EXPECT_EQ("CrashDmp", parts[3].content);
  EXPECT_EQ((std::vector<ZipEntry>{{"QuillSetup_20261215104100123.log", "log lines\n", DEFLATE},
                                   {"QuillSetup_20261215104100123.log.dmp", std::string("MDMP\0\1dump", 10), DEFLATE}}),
            Sorted(ListZip(parts[0].content)));

  // Delivered: the archive and the log copy are gone, the originals stay.
  EXPECT_EQ((std::vector<std::string>{"QuillSetup_20261215104100123.log", "QuillSetup_20261215104100123.log.dmp",
                                      "older.dmp"}),
            Listing(work));
}

TEST_F(DiagnosticBundleTest, WithoutADumpBesideTheLogEveryDumpOfTheWorkFolderIsPackedAndAFailedUploadKeepsTheFiles) {
  Put("QuillSetup/QuillSetup_1.log", "log");
  Put("QuillSetup/first.dmp", "one");
  Put("QuillSetup/second.dmp", "two");
  // A folder whose name ends in .dmp must not be taken for a dump.
  fs::create_directories(work / "folder.dmp");
  Put("QuillSetup/notes.txt", "not a dump");
  // The failed upload does not change the builder's result, which is still 0; it shows in the
  // files left behind.
  server.SetStatus(500);

  EXPECT_EQ(0, crash::BuildDiagnosticBundle("QuillSetup_1.log", "CrashDmp", "", URL, true));

  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  const std::vector<ZipEntry> expected{
      {"QuillSetup_1.log", "log", DEFLATE}, {"first.dmp", "one", DEFLATE}, {"second.dmp", "two", DEFLATE}};
  EXPECT_EQ(expected, Sorted(ListZip(requests[0].parts.at(0).content)));

  // Not delivered: the archive and the log copy stay in the work folder.
  auto names = Listing(work);
  EXPECT_TRUE(AnyEndsWith(names, ".zip"));
  EXPECT_TRUE(AnyEndsWith(names, "QuillSetup_1.log_copy.log"));
  for (const auto& name : names) {
    // A length of 21 fits a 17-digit stamp plus ".zip". The archive kept on disk must hold the
    // same entries as the one that was sent.
    if (name.size() == 21 && name.ends_with(".zip")) {
      EXPECT_EQ(expected, Sorted(ListZip(ReadWholeFile(work / name)))) << name;
    }
  }
}

// A crash before the run knew its log leaves "<id>_<version>_<time>.dmp" in the temporary
// folder itself, and its restart names no log: the bundle still carries that dump, and
// only dumps named that way.
TEST_F(DiagnosticBundleTest, ADumpFromBeforeTheLogIsFoundInTheTemporaryFolder) {
  const std::string early = std::string("277_") + SETUP_FILE_VERSION + "_20261215104100123.dmp";
  Put(early, "early");
  // Has the right shape but another version, so it is passed over. This relies on the built
  // version not being 0.0.0.0.
  Put("277_0.0.0.0_20261215104100123.dmp", "another version");
  Put("notes.dmp", "someone else's");
  Put("QuillSetup/first.dmp", "one");

  // With no log name, the dumps of two places are joined: the early one from the temporary folder
  // and those of the work folder.
  EXPECT_EQ(0, crash::BuildDiagnosticBundle("", "CrashDmp", "", URL, true));

  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ((std::vector<ZipEntry>{{early, "early", DEFLATE}, {"first.dmp", "one", DEFLATE}}),
            Sorted(ListZip(requests[0].parts.at(0).content)));
}

TEST_F(DiagnosticBundleTest, CloseBundleCarriesTheLogAndTheExtraFileUnderItsCatalogue) {
  Put("QuillSetup/QuillSetup_7.log", "closing");
  Put("QuillSetup/QuillSetup_7.log.dmp", "not for a close report");
  auto extra = Put("elsewhere/extra.txt", "more");

  struct Case {
    const char* catalogue;
    // An empty catalogue reaches the server as "default", so the form still has its fourth part.
    // The extra file lies outside the work folder and is packed under its bare name.
    const char* sent;
  } cases[] = {{"close02", "close02"}, {"", "default"}};
  for (const auto& c : cases) {
    EXPECT_EQ(0, crash::BuildDiagnosticBundle("QuillSetup_7.log", c.catalogue, extra.string(), URL, false));
    auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The server keeps the requests of both rounds, so the newest one belongs to this case.
    const auto& parts = requests.back().parts;
    ASSERT_EQ(4u, parts.size());
    EXPECT_EQ(c.sent, parts[3].content);
    EXPECT_EQ((std::vector<ZipEntry>{{"QuillSetup_7.log", "closing", DEFLATE}, {"extra.txt", "more", DEFLATE}}),
              Sorted(ListZip(parts[0].content)));
  }
}

TEST_F(DiagnosticBundleTest, ALogNameWithoutUnderscoreUploadsUnderAGeneratedName) {
  Put("QuillSetup/QuillSetup.log", "x");
  EXPECT_EQ(0, crash::BuildDiagnosticBundle("QuillSetup.log", "close01", "", URL, false));
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_TRUE(std::regex_match(requests[0].parts.at(0).filename, std::regex("NoName_[0-9]{17}\\.zip")));
}

TEST_F(DiagnosticBundleTest, WithNothingToPackAnEmptyArchiveIsStillSent) {
  // The folder must exist for the archive to be created. The named log does not, and that alone is
  // no error.
  fs::create_directories(work);
  EXPECT_EQ(0, crash::BuildDiagnosticBundle("QuillSetup_9.log", "CrashDmp", "", URL, true));
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  const std::string& zip = requests[0].parts.at(0).content;
  // A ZIP without entries is just its end record: 22 bytes that begin with the signature checked
  // below.
  EXPECT_EQ(22u, zip.size());
  EXPECT_EQ(0, zip.compare(0, 4, "PK\x05\x06"));
  EXPECT_TRUE(ListZip(zip).empty());
}

TEST_F(DiagnosticBundleTest, AnArchiveThatCannotBeCreatedIsMinusOneAndNothingIsSent) {
  // The work folder of this URL does not exist.
  EXPECT_EQ(-1, crash::BuildDiagnosticBundle("QuillSetup_1.log", "CrashDmp", "", URL, true));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DiagnosticBundleTest, AUrlWithoutSlashUsesTheCurrentFolder) {
  TempDir here;
  here.Write("QuillSetup_2.log", "in the current folder");
  // The current folder belongs to the whole process. It is put back before the first assertion,
  // because a failing ASSERT would leave the test early.
  const fs::path saved = fs::current_path();
  fs::current_path(here.path());
  int rc = crash::BuildDiagnosticBundle("QuillSetup_2.log", "close03", "", "QuillSetup.exe", false);
  fs::current_path(saved);
  EXPECT_EQ(0, rc);
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ((std::vector<ZipEntry>{{"QuillSetup_2.log", "in the current folder", DEFLATE}}),
            ListZip(requests[0].parts.at(0).content));
}

TEST_F(DiagnosticBundleTest, ALogNameThatClimbsOutOfTheWorkFolderIsReducedToItsFileName) {
  // From the work folder, "../secret.log" would lead to this file. Both files exist with different
  // contents, so the packed text shows which one was read.
  Put("secret.log", "outside the work folder");
  Put("QuillSetup/secret.log", "inside");
  EXPECT_EQ(0, crash::BuildDiagnosticBundle("../secret.log", "close04", "", URL, false));
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ((std::vector<ZipEntry>{{"secret.log", "inside", DEFLATE}}), ListZip(requests[0].parts.at(0).content));
  EXPECT_FALSE(fs::exists(temp / "secret.log_copy.log"));
}

}  // namespace
