// The flow's pieces on their own: names and folders of the download, the CDN counter,
// the installer's command line, failure report bodies, the download-information URL,
// the installer beside Setup and the texts of the failure causes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <optional>
#include <string>
#include <vector>

#include "InstallFixture.h"
#include "config/Language.h"
#include "engine/DownLoadImpl.h"
#include "install/DownloadInfo.h"
#include "install/FailureReport.h"
#include "install/FailureText.h"
#include "install/InstallerRun.h"
#include "install/LocalInstaller.h"
#include "install/Outcomes.h"
#include "install/RunLogs.h"
#include "install/SourceSelection.h"
#include "platform/Endpoints.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing_support::LogCapture;
using testing_support::ReadWholeFile;

namespace install_test {
namespace {

// Failures the next attempt cannot change stop the attempts; the others keep them.
TEST(AfterCauseTest, OnlyAnswersThatStayTheSameStopTheAttempts) {
  using install::AfterAttempt;
  using install::FailureCause;
  struct Case {
    install::FailureDetail detail;
    AfterAttempt after;
  };
  const Case cases[] = {
      {{FailureCause::HttpStatus, 400}, AfterAttempt::Stop},
      {{FailureCause::HttpStatus, 403}, AfterAttempt::Stop},
      {{FailureCause::HttpStatus, 404}, AfterAttempt::Stop},
      {{FailureCause::HttpStatus, 451}, AfterAttempt::Stop},
      {{FailureCause::HttpStatus, 408}, AfterAttempt::Retry},
      {{FailureCause::HttpStatus, 429}, AfterAttempt::Retry},
      {{FailureCause::HttpStatus, 500}, AfterAttempt::Retry},
      {{FailureCause::HttpStatus, 503}, AfterAttempt::Retry},
      {{FailureCause::HttpStatus, 399}, AfterAttempt::Retry},
      {{FailureCause::CertificateUntrusted}, AfterAttempt::Stop},
      {{FailureCause::ProxyLoginRefused}, AfterAttempt::Stop},
      {{FailureCause::ProxyUnreachable}, AfterAttempt::Retry},
      {{FailureCause::NoNetwork}, AfterAttempt::Retry},
      {{FailureCause::None}, AfterAttempt::Retry},
  };
  for (const Case& c : cases) EXPECT_EQ(install::AfterCause(c.detail), c.after) << install::FailureEventValue(c.detail);
}

TEST(WorkFolderNameTest, StemOfTheUrlOrTheProductName) {
  struct Case {
    const char* url;
    const char* folder;
    const char* file;
  } cases[] = {
      {"http://h/path/Notes_setup.exe", "Notes_setup", "Notes_setup_1.2.exe"},
      {"http://h/a.b/Notes.v2.exe", "Notes", "Notes.v2_1.2.exe"},
      {"http://h/path/noext", "Product", "noext_1.2.apk"},
      {"http://h/path/Notes.EXE", "Notes", "Notes_1.2.apk"},  // the ".exe" test is case-sensitive
      {"", "Product", "_1.2.exe"},                            // empty counts as an installer
      // Names from the reply never climb out of their folder.
      {"http://h/..", "", "._1.2.apk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install::WorkFolderName(c.url, "Product"), c.folder) << c.url;
    EXPECT_EQ(install::InstallerFileName(c.url, "1.2"), c.file) << c.url;
  }
  EXPECT_EQ(install::WorkFolderName("", "../../../../tmp/x"), ".._.._.._.._tmp_x");
  EXPECT_EQ(install::WorkFolderName("", ".."), "_");
  EXPECT_EQ(install::InstallerFileName("http://h/Notes.exe", "1/../../../x"), "Notes_1_.._.._.._x.exe");
  EXPECT_EQ(install::InstallerFileName("http://h/Notes.exe", "1\n2"), "Notes_1_2.exe");
}

class FolderTest : public InstallFlowTest {};

TEST_F(FolderTest, WorkFolderIsMadeInTheTemporaryFolderAndNeverOutsideIt) {
  std::string folder;
  ASSERT_TRUE(install::PrepareWorkFolder("http://h/x/Notes_setup.exe", "P", folder));
  EXPECT_EQ(folder, platform::TempPath() + "Notes_setup/");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The product name names the folder when the URL has no stem; one that would climb
  // out becomes one folder name inside.
  ASSERT_TRUE(install::PrepareWorkFolder("", "../outside", folder));
  EXPECT_EQ(folder, platform::TempPath() + ".._outside/");
  ASSERT_TRUE(install::PrepareWorkFolder("", "..", folder));
  EXPECT_EQ(folder, platform::TempPath() + "_/");
  EXPECT_FALSE(std::filesystem::exists(dir / "outside"));
  // A link planted where the work folder goes is not followed.
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", std::filesystem::path(platform::TempPath()) / "Planted");
  EXPECT_FALSE(install::PrepareWorkFolder("http://h/Planted.exe", "P", folder));
}

TEST_F(FolderTest, DeleteDownloadedFilesRemovesTheInstallerAndItsCompanions) {
  std::string folder;
  ASSERT_TRUE(install::PrepareWorkFolder("http://h/Notes.exe", "P", folder));
  for (const char* suffix : {"", ".xml", ".db"}) std::ofstream(folder + "Notes_1.0.exe" + suffix) << "x";
  std::ofstream(folder + "other.txt") << "keep";
  install::DeleteDownloadedFiles("http://h/Notes.exe", "P", "1.0");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ElementsAre("other.txt"));
}

TEST_F(FolderTest, OnlyTheNewestRunLogsAreKept) {
  const fs::path folder = dir / "work";
  fs::create_directories(folder);
  // Six run logs, written out of order; files that only look alike stay.
  const std::vector<std::string> stamps = {"20270103101500001", "20270101090000000", "20270103101500000",
                                           "20261231235959999", "20270102120000000", "20270103000000000"};
  for (const auto& stamp : stamps) std::ofstream(folder / ("Notes_" + stamp + ".log")) << stamp;
  const std::vector<std::string> strangers = {"Notes_2027010310150000.log", "Notes_2027010310150000x.log",
                                              "20270103101500001.log", "Notes_20200101000000000.log.old",
                                              "Notes_3.4.1.exe"};
  for (const auto& name : strangers) std::ofstream(folder / name) << "keep";
  fs::create_directory(folder / "Old_20000101000000000.log");  // a folder, not a log
  std::ofstream(dir / "elsewhere.log") << "keep";
  fs::create_symlink(dir / "elsewhere.log", folder / "Link_19990101000000000.log");

  EXPECT_EQ(install::PruneRunLogs(folder.string(), 4), 2u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = strangers;
  for (const char* stamp : {"20270103101500001", "20270103101500000", "20270103000000000", "20270102120000000"})
    expected.push_back("Notes_" + std::string(stamp) + ".log");
  expected.push_back("Old_20000101000000000.log");
  expected.push_back("Link_19990101000000000.log");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(dir / "elsewhere.log"));
  // Fewer than the limit, or no folder at all: nothing happens.
  EXPECT_EQ(install::PruneRunLogs(folder.string(), 4), 0u);
  EXPECT_EQ(install::PruneRunLogs((dir / "missing").string(), 0), 0u);
  EXPECT_EQ(install::PruneRunLogs("", 0), 0u);
}

TEST_F(FolderTest, RequestCounterAndCdnRule) {
  using platform::Hive;
  using platform::SettingsStore;
  const std::string key = install::UninstallKey("Notes");
  struct Case {
    std::optional<std::string> stored;  // nullopt: no value
    bool forbidden;
    const char* after;
  } cases[] = {{std::nullopt, false, "1"}, {"abc", false, "1"}, {"0", false, "1"},
               {"3", false, "4"},          {"4", true, "5"},    {std::string("7\0junk", 6), true, "8"}};
  for (const auto& c : cases) {
    SettingsStore::DeleteValue(Hive::LocalMachine, key, install::REQUEST_COUNTER_VALUE);
    if (c.stored) SettingsStore::WriteString(Hive::LocalMachine, key, install::REQUEST_COUNTER_VALUE, *c.stored);
    EXPECT_EQ(install::isForbidCDN("Notes"), c.forbidden) << c.stored.value_or("none");
    install::IncreaseRequestCounter("Notes");
    EXPECT_EQ(SettingsStore::ReadString(Hive::LocalMachine, key, install::REQUEST_COUNTER_VALUE).value_or(""), c.after);
  }
}

TEST_F(FolderTest, CheckRemotePathTakesTheFirstNonCdnCandidate) {
  platform::SettingsStore::WriteString(platform::Hive::LocalMachine, install::UninstallKey("Notes"),
                                       install::REQUEST_COUNTER_VALUE, "4");
  LogCapture log;
  EXPECT_EQ(install::checkRemotePath({"http://cdn.h/a.exe", "http://h/b.exe", "http://h/c.exe"}, "Notes"),
            "http://h/b.exe");
  EXPECT_EQ(install::checkRemotePath({"http://h/dl.x/a.exe", "http://cdn.h/b.exe"}, "Notes"), "");
  EXPECT_EQ(install::checkRemotePath({}, "Notes"), "");
  EXPECT_THAT(log.Lines(), ElementsAre(" isForbidCDN: 1", " UrlUsed: http://h/b.exe", " isForbidCDN: 1",
                                       " checkRemotePath fail: -1", " isForbidCDN: 1", " checkRemotePath fail: -1"));
}

// Setup's folder and a work folder whose target holds an earlier run's partial file.
struct PlantedFolders {
  explicit PlantedFolders(const fs::path& root)
      : beside(root / "beside"), work(root / "work"), target((work / "Product_setup_1.0.exe").string()) {
    fs::create_directories(beside);
    fs::create_directories(work);
    std::ofstream(target) << "partial";
  }
  fs::path beside, work;
  std::string target;
};

TEST(LocalInstallerTest, NamesAreTheDownloadsAndTheUrls) {
  EXPECT_THAT(install::LocalInstallerNames("http://h/d/QuillmarchNotes_setup.exe", "3.4.1"),
              ElementsAre("QuillmarchNotes_setup_3.4.1.exe", "QuillmarchNotes_setup.exe"));
  EXPECT_THAT(install::LocalInstallerNames("http://h/d/QuillmarchNotes.zip", "3.4.1"), ElementsAre());
}

// Only exactly the expected file is used, and only a copy that was checked: anything
// else leaves the target as it was and nothing beside it.
TEST(LocalInstallerTest, OnlyTheExpectedSignedFileIsUsed) {
  testing_support::TempDir dir;
  const std::string bytes = "installer bytes";
  const std::string md5 = CDownLoadImpl::fileMd5(dir.Write("probe", bytes).string());
  const std::vector<std::string> names = {"Product_setup_1.0.exe", "Product_setup.exe"};
  struct Case {
    const char* name;
    const char* file;  // the name it lies under beside Setup ("" none)
    std::string expected, extra;
    bool signatureValid, link, used;
    int64_t expectedSize = 0;  // 0: the configuration gives none
    int64_t sparseSize = 0;    // the file planted is this large (sparse), the bytes first
  };
  const int64_t size = static_cast<int64_t>(bytes.size());
  const Case cases[] = {
      {"by the download's name", "Product_setup_1.0.exe", md5, "", true, false, true},
      {"by the URL's name, extra digest", "Product_setup.exe", "ffff", md5, true, false, true},
      {"the expected size", "Product_setup.exe", md5, "", true, false, true, size},
      {"another file", "Product_setup.exe", "0123456789abcdef0123456789abcdef", "", true, false, false},
      {"no digest to check", "Product_setup.exe", "", "", true, false, false},
      {"signature invalid", "Product_setup.exe", md5, "", false, false, false},
      {"a link", "Product_setup.exe", md5, "", true, true, false},
      {"none there", "", md5, "", true, false, false},
      // A huge sparse file with the installer's name: refused by its size, never copied.
      {"a sparse 64 MiB file", "Product_setup.exe", md5, "", true, false, false, size, 64 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlantedFolders f(dir / c.name);
    if (*c.file != '\0') {
      if (c.link) {
        std::ofstream(dir / c.name / "elsewhere") << bytes;
        fs::create_symlink(dir / c.name / "elsewhere", f.beside / c.file);
      } else {
        std::ofstream(f.beside / c.file) << bytes;
        if (c.sparseSize > 0) fs::resize_file(f.beside / c.file, static_cast<uintmax_t>(c.sparseSize));
      }
    }
    std::vector<std::string> checked;
    testing_support::LogCapture log;
    const std::string used =
        install::UseLocalInstaller(f.beside.string(), names, f.target, {c.expected, c.extra, "", c.expectedSize},
                                   [&](const std::string& path, const platform::SignedContentDigest*) {
                                     checked.push_back(path);
                                     return c.signatureValid;
                                   })
            .source;
    if (c.sparseSize > 0) {
      EXPECT_TRUE(log.Contains(" local installer not used, its size " + std::to_string(c.sparseSize) +
                               " is not the expected " + std::to_string(size)));
      EXPECT_TRUE(checked.empty());
    }
    EXPECT_EQ(c.used, !used.empty());
    EXPECT_EQ(ReadWholeFile(f.target), c.used ? bytes : "partial");
    EXPECT_FALSE(fs::exists(f.target + ".local"));
    // The signature checked is the copy's, never the file the user's folder holds.
    for (const std::string& path : checked) EXPECT_EQ(path, f.target + ".local");
  }
}

// Bytes this thread has read through system calls so far (the kernel's count).
int64_t BytesReadByThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// The file beside Setup is checked where it lies and read exactly once: its size
// before any byte is read, then one pass gives the digests and the copy together. A
// refused file leaves nothing in the work folder; an accepted one is the target, and
// the digests handed on are those of its bytes.
TEST(LocalInstallerTest, ThePlantedFileIsReadOnceAndOnlyAPassedCopyIsKept) {
  testing_support::TempDir dir;
  std::string bytes(3 * (1 << 20) + 12345, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const auto size = static_cast<int64_t>(bytes.size());
  const std::string md5 = CDownLoadImpl::fileMd5(dir.Write("probe", bytes).string());
  const std::string sha256 = CDownLoadImpl::fileSha256((dir / "probe").string());
  struct Case {
    const char* name;
    std::string md5, sha256;
    int64_t plantedSize;  // sparse beyond the bytes when larger
    bool used;
    int64_t read;  // bytes of the planted file read
  };
  const Case cases[] = {
      {"the expected file", md5, "", size, true, size},
      {"the expected file and SHA-256", md5, sha256, size, true, size},
      {"a wrong MD5", "0123456789abcdef0123456789abcdef", "", size, false, size},
      {"a wrong SHA-256", md5, std::string(64, 'a'), size, false, size},
      {"a sparse 3 GiB file", md5, "", int64_t{3} << 30, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlantedFolders f(dir / c.name);
    std::ofstream(f.beside / "Product_setup.exe", std::ios::binary) << bytes;
    if (c.plantedSize > size) fs::resize_file(f.beside / "Product_setup.exe", static_cast<uintmax_t>(c.plantedSize));
    std::vector<bool> withDigest;
    const int64_t readBefore = BytesReadByThisThread();
    const install::LocalInstallerUse use =
        install::UseLocalInstaller(f.beside.string(), {"Product_setup.exe"}, f.target, {c.md5, "", c.sha256, size},
                                   [&](const std::string&, const platform::SignedContentDigest* digest) {
                                     withDigest.push_back(digest != nullptr);
                                     return true;
                                   });
    const int64_t read = BytesReadByThisThread() - readBefore;
    EXPECT_EQ(c.used, !use.source.empty());
    // Besides the file, a few small system files at most (the processor count): far less
    // than a second reading of it.
    EXPECT_GE(read, c.read);
    EXPECT_LT(read, c.read + 64 * 1024);
    EXPECT_EQ(use.bytesRead, c.read);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(f.work)) left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ElementsAre("Product_setup_1.0.exe"));
    EXPECT_EQ(ReadWholeFile(f.target), c.used ? bytes : "partial");
    // The signature is checked only for a copy whose digests matched.
    EXPECT_EQ(withDigest.size(), c.used ? 1u : 0u);
    if (c.used) {
      EXPECT_EQ(use.digests.md5, md5);
      EXPECT_EQ(use.digests.sha256, c.sha256);
    }
  }
}

TEST(FailureTextTest, EveryCauseHasItsTextAndEventValue) {
  using install::FailureCause;
  // The shipped language files, as the skin archive carries them.
  language::SetLanguageFileReader([](const std::string& path) -> std::optional<std::string> {
    const fs::path file = fs::path(SKIN_SOURCE_DIR) / path;
    if (!fs::exists(file)) return std::nullopt;
    return ReadWholeFile(file);
  });
  struct Case {
    install::FailureDetail detail;
    const char* value;
    const char* english;
  };
  const Case cases[] = {
      {{FailureCause::None}, "", ""},
      {{FailureCause::NoNetwork}, "no_network", "No network connection."},
      {{FailureCause::ProxyUnreachable}, "proxy_unreachable", "The proxy server could not be reached."},
      {{FailureCause::ProxyLoginRefused}, "proxy_login_refused", "The proxy server refused the login."},
      {{FailureCause::WebPage}, "web_page", "The network returned a web page instead of the installer."},
      {{FailureCause::HttpStatus, 503}, "http_status_503", "The download server answered with an error (HTTP 503)."},
      {{FailureCause::NoSpace}, "no_space", "There is not enough disk space"},
      {{FailureCause::SignatureInvalid}, "signature_invalid", "The installer's signature is not valid"},
      {{FailureCause::DamagedDownload}, "damaged_download", "The download was damaged on the way"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, install::FailureEventValue(c.detail));
    EXPECT_EQ(0u, install::FailureDetailText(c.detail, language::ENGLISH).find(c.english)) << c.value;
  }
  EXPECT_EQ(std::string(), install::FailureDetailText({FailureCause::None}, language::ENGLISH));
  // A full disk with its folder known: the folder and what it needs, in the language's
  // figures; a folder name that looks like a placeholder stays as it is.
  const install::FailureDetail full =
      install::FailureDetail::NoSpaceIn("/data/Quillmarch Notes", 3 * 1024 * 1024 + 512 * 1024);
  EXPECT_EQ("no_space", install::FailureEventValue(full));
  EXPECT_EQ("There is not enough disk space in /data/Quillmarch Notes: 3.50 MB is needed.",
            install::FailureDetailText(full, language::ENGLISH));
  EXPECT_NE(std::string::npos, install::FailureDetailText(full, 4).find("3,50 MB"));
  EXPECT_EQ(
      "There is not enough disk space in /data/$size: 850 KB is needed.",
      install::FailureDetailText(install::FailureDetail::NoSpaceIn("/data/$size", 850 * 1024), language::ENGLISH));
  // Another language's text, the number in its place.
  EXPECT_EQ("Der Downloadserver hat mit einem Fehler geantwortet (HTTP 404). Bitte versuchen Sie es später erneut.",
            install::FailureDetailText({FailureCause::HttpStatus, 404}, 4));
  language::SetLanguageFileReader({});
}

TEST(InstallerCommandLineTest, SwitchesReachTheInstallerAsSeparateArguments) {
  const std::string line = install::BuildInstallCommandLine("/opt/My Notes", "zhcn", "/home/u/.cache/t/",
                                                            "Notes_Setup_20261215104500.log", "Setup_42.exe");
  EXPECT_EQ(line,
            " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/My Notes/\" /LANG=zhcn "
            "/LOG=\"/home/u/.cache/t/Notes_Setup_20261215104500.log\" /sptrack Setup_42.exe");
  EXPECT_THAT(platform::SplitCommandLine(line),
              ElementsAre("", "/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/opt/My Notes/", "/LANG=zhcn",
                          "/LOG=/home/u/.cache/t/Notes_Setup_20261215104500.log", "/sptrack", "Setup_42.exe"));
  // Without a temporary folder there is no log switch.
  EXPECT_EQ(install::BuildInstallCommandLine("/f", "en", "", "x.log", "null"),
            " /VERYSILENT /SP- /NORESTART /DIR=\"/f/\" /LANG=en /sptrack null");
  // A folder far longer than the old 1023-character line arrives whole.
  const std::string longFolder = "/opt/" + std::string(1500, 'n');
  const auto args = platform::SplitCommandLine(install::BuildInstallCommandLine(longFolder, "en", "/t/", "l", "w"));
  EXPECT_EQ(args.at(4), "/DIR=" + longFolder + "/");
}

TEST(InstallerCommandLineTest, LanguageCodesTrackingWordAndLogName) {
  EXPECT_EQ(language::InstallerLanguageCode(1, 121), "ja");
  EXPECT_EQ(language::InstallerLanguageCode(1, 122), "jp");
  EXPECT_EQ(language::InstallerLanguageCode(1, 117), "jp");
  EXPECT_EQ(language::InstallerLanguageCode(10, 0), "zhtw");
  EXPECT_EQ(language::InstallerLanguageCode(19, 0), "cz");
  EXPECT_EQ(language::InstallerLanguageCode(20, 0), "en");
  EXPECT_EQ(language::InstallerLanguageCode(-1, 0), "en");
  EXPECT_EQ(language::ProductPageKey(2), "product_url_chinesesimp");
  EXPECT_EQ(language::ProductPageKey(19), "product_url_czech");
  EXPECT_EQ(language::ProductPageKey(20), "");
  EXPECT_EQ(install::TrackingWord("Setup.exe"), "null");
  EXPECT_EQ(install::TrackingWord("Notes_setup_ab12.exe"), "Notes_setup_ab12.exe");
  EXPECT_EQ(install::InstallLogName("Notes", {2026, 1, 2, 3, 4, 5, 0}), "Notes_Setup_20260102030405.log");
  // Remote text cannot move the log elsewhere or end the quoted switch.
  EXPECT_EQ(install::InstallLogName("../x\"y\\z", {2026, 1, 2, 3, 4, 5, 0}), ".._x_y_z_Setup_20260102030405.log");
}

TEST(FailureReportTest, BodiesCarryEveryUrlWholeAndAsOneField) {
  using install::FailureKind;
  EXPECT_EQ(install::FailureReportBody(FailureKind::TooManyRedirects, 277, 1, "http://q/a", "http://u/b.exe"),
            "pid=277&type=2&exception_code=Url_Too_Many_Redirects&other=http%3A%2F%2Fq%2Fa,http%3A%2F%2Fu%2Fb.exe");
  EXPECT_THAT(install::FailureReportBody(FailureKind::Md5Wrong, 5, 1, "", ""),
              testing::HasSubstr("=MD5_Check_Fail_Cfg1&"));
  EXPECT_THAT(install::FailureReportBody(FailureKind::SignatureInvalid, 5, 2, "", ""),
              testing::HasSubstr("=Hash_Check_Fail_Cfg2&"));
  EXPECT_THAT(install::FailureReportBody(FailureKind::Md5AndSignature, 5, 0, "", ""),
              testing::HasSubstr("=MD5_Hash_Check_Fail_Cfg0&"));
  // An "&" in a URL cannot add a field; a long URL is not cut.
  const std::string sneaky = "http://h/q?a=1&exception_code=Forged&x=" + std::string(3000, 'x');
  const auto form =
      testing_support::ParseForm(install::FailureReportBody(FailureKind::Md5Wrong, 5, 1, sneaky, "http://u/b.exe"));
  EXPECT_EQ(form.at("exception_code"), "MD5_Check_Fail_Cfg1");
  EXPECT_EQ(form.at("other"), sneaky + ",http://u/b.exe");
  EXPECT_EQ(form.size(), 4u);
}

TEST(DownloadInfoUrlTest, HostChoiceAndPackageType) {
  platform::OverrideEndpoint("update_service", "https://update.example");
  platform::OverrideEndpoint("update_service_cn", "https://update.example.cn");
  platform::OverrideEndpoint("update_service_test", "http://update.example/");
  struct Case {
    int site;
    bool testEnv;
    float os;
    const char* url;
    const char* region;
  } cases[] = {
      {1, false, 10.0f, "https://update.example/queryDownloader?LanguageId=1033&SoftWareID=277&SiteID=1", "com"},
      {93, false, 10.0f, "https://update.example.cn/queryDownloader?LanguageId=1033&SoftWareID=277&SiteID=93", "cn"},
      {290, false, 6.3f,
       "https://update.example.cn/queryDownloader?LanguageId=1033&SoftWareID=277&SiteID=290&package_type=5", "cn"},
      {93, true, 10.0f, "http://update.example/queryDownloader?LanguageId=1033&SoftWareID=277&SiteID=93", "test"},
  };
  for (const auto& c : cases) {
    std::string region;
    EXPECT_EQ(install::DownloadInfoUrl(1033, 277, c.site, c.testEnv, c.os, region), c.url);
    EXPECT_EQ(region, c.region);
  }
  for (const char* name : {"update_service", "update_service_cn", "update_service_test"})
    platform::OverrideEndpoint(name, "");
}

TEST(DownloadInfoUrlTest, OnlyAWholeDownloaderElementIsKept) {
  EXPECT_EQ(install::CutDownloaderElement("junk<Downloader><a>1</a></Downloader>tail</Downloader>"),
            "<Downloader><a>1</a></Downloader>");
  EXPECT_EQ(install::CutDownloaderElement("<Downloader><a>1</a>"), std::nullopt);
  EXPECT_EQ(install::CutDownloaderElement("</Downloader><Downloader>"), std::nullopt);
  EXPECT_EQ(install::CutDownloaderElement(""), std::nullopt);
}

}  // namespace
}  // namespace install_test
