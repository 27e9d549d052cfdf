// System probes: versions, the .NET check file, channels, China time, the settings store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "ServicesFixture.h"
#include "TestPki.h"
#include "ZipFixture.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "platform/SkinArchive.h"
#include "platform/SystemInfo.h"
#include "services/FuntionImpl.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace {

namespace fs = std::filesystem;
using namespace services_test;
using platform::Hive;
using platform::SettingsStore;
using testing_support::LogCapture;

// Both folders belong to a single test: dir_ holds the files a probe reads, and settings_ backs
// the settings store, so no test sees values another one wrote.
class ProbeTest : public testing::Test {
 protected:
  testing_support::TempDir dir_;
  testing_support::TempDir settings_;
  // Must stay below settings_: members are built in declaration order, so the path exists when
  // this one needs it, and they are destroyed in reverse, so the redirection ends before its
  // folder goes.
  ScopedSettingsDir scoped_{settings_.path()};
};

// ---- OS version -------------------------------------------------------------------------

struct OsReleaseCase {
  // Becomes the suffix of the test name, so it may hold only letters, digits and underscores and
  // must be unique within its suite.
  const char* name;
  std::string content;
  std::string expected;
};
class OsPrettyNameTest : public ProbeTest, public testing::WithParamInterface<OsReleaseCase> {};

// Passes the file's path in, so the host's own os-release plays no part. Surrounding quotes,
// backslash escapes and a trailing carriage return must all be gone from the result, and a missing
// or empty PRETTY_NAME falls back to "Linux".
TEST_P(OsPrettyNameTest, ReadsPrettyName) {
  auto file = dir_.Write("os-release", GetParam().content);
  EXPECT_EQ(platform::OsPrettyName(file.string()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OsPrettyNameTest,
    testing::Values(OsReleaseCase{"Quoted", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                                  "Debian GNU/Linux 12 (bookworm)"},
                    OsReleaseCase{"Unquoted", "PRETTY_NAME=Arch\n", "Arch"},
                    OsReleaseCase{"SingleQuotes", "PRETTY_NAME='Fedora 40'\r\n", "Fedora 40"},
                    OsReleaseCase{"Escapes", "PRETTY_NAME=\"A \\\"B\\\"\"\n", "A \"B\""},
                    OsReleaseCase{"Missing", "NAME=x\n", "Linux"},
                    OsReleaseCase{"Empty", "PRETTY_NAME=\"\"\n", "Linux"}),
    [](const auto& info) { return std::string(info.param.name); });

// A process held to fewer processors (taskset, a container) counts only those.
TEST(UsableProcessors, FollowTheAffinity) {
  // Affinity belongs to a thread on Linux, so the narrowing happens in a throwaway thread and the
  // main thread keeps its mask for the tests that follow. A failing ASSERT leaves only the lambda.
  std::thread([] {
    cpu_set_t all;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor this thread may already use rather than number 0: in a container 0
    // may lie outside the allowed set, and sched_setaffinity would then fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));  // this thread only
    EXPECT_EQ(platform::UsableProcessors(), 1u);
  }).join();
  EXPECT_GE(platform::UsableProcessors(), 1u);
}

TEST(OsVersion, IsTenOnACurrentSystem) {
  float version = 0.0f;
  std::string name = FuntionImpl::GetOSVersion(version);
  EXPECT_FLOAT_EQ(version, 10.0f);
  EXPECT_FALSE(name.empty());
#if defined(__x86_64__) || defined(__aarch64__)
  // Checked only on 64-bit builds, since the expected answer depends on the architecture the test
  // was compiled for.
  EXPECT_TRUE(FuntionImpl::IsWow64());
#endif
}

// The steps share one store and build on each other, so their order matters. 22000 is the lowest
// build that counts here: 22000 gives true, 21999 gives false.
TEST_F(ProbeTest, Windows11FollowsTheRecordedBuild) {
  EXPECT_FALSE(FuntionImpl::IsWindows11());  // a fresh store knows no build
  const std::string plain = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  SettingsStore::WriteString(Hive::LocalMachine, plain, "CurrentBuildNumber", "22000");
  EXPECT_TRUE(FuntionImpl::IsWindows11());
  // CurrentBuildNumber still holds 22000 at this point, so a false answer can only come from
  // CurrentBuild being read in preference to it.
  SettingsStore::WriteString(Hive::LocalMachine, plain, "CurrentBuild", "21999");
  EXPECT_FALSE(FuntionImpl::IsWindows11());  // CurrentBuild comes first
  // The WOW6432Node key wins when it exists, even without a build value.
  SettingsStore::CreateKey(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion");
  // 22631 would qualify if the plain key were still consulted. The answer stays false, which shows
  // there is no fallback from the WOW6432Node key once that key exists.
  SettingsStore::WriteString(Hive::LocalMachine, plain, "CurrentBuild", "22631");
  EXPECT_FALSE(FuntionImpl::IsWindows11());
}

// ---- .NET check ---------------------------------------------------------------------------

struct NetCheckCase {
  const char* name;
  std::string file;
  std::string expected;
};
class ReadNetFrameCheckTest : public ProbeTest, public testing::WithParamInterface<NetCheckCase> {};

// The function receives only the folder and adds the name NetFrameCheck.db itself. The key counts
// after a line containing [Settings] and before [Text], must match in exact case with no space
// before the equals sign, and its value is everything after the first equals sign.
TEST_P(ReadNetFrameCheckTest, FollowsTheIniRules) {
  dir_.Write("NetFrameCheck.db", GetParam().file);
  EXPECT_EQ(FuntionImpl::ReadNetFrameCheck(dir_.path().string()), GetParam().expected);
}

// In the long-line case 1023 filler characters precede the key. A reader taking 1023 characters at
// a time starts its next piece exactly at NetFrameworkVersion and accepts it as a line of its own;
// a reader taking whole lines would return an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNetFrameCheckTest,
    testing::Values(
        NetCheckCase{"Plain", "[Settings]\nNetFrameworkVersion=4.6.2\n[Text]\n", "4.6.2"},
        NetCheckCase{"CrLf", "[Settings]\r\nNetFrameworkVersion=4.8\r\n", "4.8"},
        NetCheckCase{"NoLineBreakAtEnd", "[Settings]\nNetFrameworkVersion=4.7.1", "4.7.1"},
        NetCheckCase{"BeforeSettingsIgnored", "NetFrameworkVersion=4.8\n[Settings]\n", ""},
        NetCheckCase{"AfterTextIgnored", "[Settings]\n[Text]\nNetFrameworkVersion=4.8\n", ""},
        NetCheckCase{"SpacesAroundEqualsDoNotMatch", "[Settings]\nNetFrameworkVersion = 4.8\n", ""},
        NetCheckCase{"KeyMustMatchExactly", "[Settings]\nNetFrameworkVersionX=4.8\nnetframeworkversion=4.5\n", ""},
        NetCheckCase{"ValueAfterFirstEquals", "[Settings]\nNetFrameworkVersion=4.8=x\n", "4.8=x"},
        NetCheckCase{"SectionMarkerInsideALine", "; [Settings] here\nNetFrameworkVersion=4.5\n", "4.5"},
        NetCheckCase{"ShortLinesSkipped", "[Settings]\na\n\n=\nNetFrameworkVersion=4.6\n", "4.6"},
        NetCheckCase{"Utf8BomBeforeSection", "\xEF\xBB\xBF[Settings]\nNetFrameworkVersion=4.6.1\n", "4.6.1"},
        NetCheckCase{"LongLineIsReadInPieces", "[Settings]\n" + std::string(1023, 'x') + "NetFrameworkVersion=4.7\n",
                     "4.7"},
        NetCheckCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeTest, MissingCheckFileGivesEmpty) {
  EXPECT_EQ(FuntionImpl::ReadNetFrameCheck((dir_ / "nowhere").string()), "");
  EXPECT_FALSE(FuntionImpl::WillShowNetFrameCheck((dir_ / "nowhere").string()));
}

struct ParseCase {
  std::string text;
  std::array<int, 4> parts;
};
class ParseVersionTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, FillsUpToFourParts) {
  // Filled with 9 so that a slot ParseVersion leaves untouched shows up; parts absent from the
  // text must be written as 0.
  int parts[4] = {9, 9, 9, 9};
  FuntionImpl::ParseVersion(GetParam().text, parts);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ((std::array<int, 4>{parts[0], parts[1], parts[2], parts[3]}), GetParam().parts) << GetParam().text;
}

// Traced: "4.8.04084" reads its third part as decimal 4084 despite the leading zero, "4..1" gives
// 0 for the empty part, "v4.5" gives 0 for a part that does not start with a digit, a fifth part
// is dropped, and 99999999999 is held at the largest int instead of wrapping.
INSTANTIATE_TEST_SUITE_P(Cases, ParseVersionTest,
                         testing::Values(ParseCase{"4.8.04084", {4, 8, 4084, 0}}, ParseCase{"4.6.2\n", {4, 6, 2, 0}},
                                         ParseCase{"1.2.3.4.5", {1, 2, 3, 4}}, ParseCase{"", {0, 0, 0, 0}},
                                         ParseCase{"4..1", {4, 0, 1, 0}}, ParseCase{"v4.5", {0, 5, 0, 0}},
                                         ParseCase{"99999999999.1", {2147483647, 1, 0, 0}}));

struct NetCompareCase {
  const char* installed;  // nullptr: nothing installed
  const char* needed;
  bool expected;
};
class WillShowNetFrameCheckTest : public ProbeTest, public testing::WithParamInterface<NetCompareCase> {};

// Installs a version in the store, writes the needed one to the check file, and expects a prompt
// only when the installed version is lower. The log line must name both versions, with an empty
// text when nothing is installed.
TEST_P(WillShowNetFrameCheckTest, ComparesComponentByComponent) {
  const auto& c = GetParam();
  // A null case writes nothing, leaving the Version value absent rather than empty.
  if (c.installed) {
    SettingsStore::WriteString(Hive::LocalMachine, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client",
                               "Version", c.installed);
  }
  dir_.Write("NetFrameCheck.db", std::string("[Settings]\nNetFrameworkVersion=") + c.needed + "\n");
  LogCapture log;
  EXPECT_EQ(FuntionImpl::WillShowNetFrameCheck(dir_.path().string()), c.expected);
  EXPECT_TRUE(
      log.Contains(std::string(" LocalNetFrame: ") + (c.installed ? c.installed : "") + ", NeedNetFrame: " + c.needed));
}

INSTANTIATE_TEST_SUITE_P(Cases, WillShowNetFrameCheckTest,
                         testing::Values(NetCompareCase{"4.8.04084", "4.6.2", false},
                                         NetCompareCase{"4.5.1", "4.6", true}, NetCompareCase{"4.6.2", "4.6.2", false},
                                         NetCompareCase{"4.6", "4.6.0.1", true}, NetCompareCase{"5.0", "4.9.9", false},
                                         NetCompareCase{nullptr, "4.0", true}));

// The value exists but is a number, not a string; the reader must treat it as not installed rather
// than turn it into "4".
TEST_F(ProbeTest, NetVersionOfAnotherTypeCountsAsAbsent) {
  SettingsStore::WriteDword(Hive::LocalMachine, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client", "Version",
                            4);
  EXPECT_EQ(FuntionImpl::GetNetFrameworkVersion(), "");
}

// ---- files --------------------------------------------------------------------------------

TEST_F(ProbeTest, FileVersionIsCompiledInForTheOwnProgram) {
  // ModulePath is the running test program here, so the version comes from the SETUP_FILE_VERSION
  // macro of this build.
  EXPECT_EQ(FuntionImpl::GetFileVersionText(platform::ModulePath().string()), SETUP_FILE_VERSION);
  EXPECT_EQ(FuntionImpl::GetFileVersionStrings(platform::ModulePath().string()).productVersion, SETUP_FILE_VERSION);
  // A file that exists but is not the running program yields the same empty answer as a missing
  // file.
  auto other = dir_.Write("other.exe", "MZ");
  EXPECT_EQ(FuntionImpl::GetFileVersionText(other.string()), "");
  EXPECT_EQ(FuntionImpl::GetFileVersionText((dir_ / "missing").string()), "");
}

// Files are added step by step and the same search repeated, so each expectation depends on what
// was written before it. It covers the search order as well as the rule that the root's own files
// do not count.
TEST_F(ProbeTest, FindFileInTreeSearchesSubfoldersOnly) {
  const std::string root = dir_.path().string();
  dir_.Write("app.exe", "top level is not examined");
  EXPECT_EQ(FuntionImpl::FindFileInTree(root, "app.exe"), "");
  dir_.Write("b/deep/app.exe", "x");
  EXPECT_EQ(FuntionImpl::FindFileInTree(root, "app.exe"), (dir_ / "b/deep/app.exe").string());
  dir_.Write("a/app.exe", "x");  // a sibling folder's direct file comes before deeper matches
  EXPECT_EQ(FuntionImpl::FindFileInTree(root, "app.exe"), (dir_ / "a/app.exe").string());
  EXPECT_EQ(FuntionImpl::FindFileInTree(root, "bin/app.exe"), "");
  // The wanted name may itself contain a folder: it is matched relative to each subfolder, so c/x
  // joined with bin/tool is the hit.
  dir_.Write("c/x/bin/tool", "x");
  EXPECT_EQ(FuntionImpl::FindFileInTree(root, "bin/tool"), (dir_ / "c/x/bin/tool").string());
  EXPECT_EQ(FuntionImpl::FindFileInTree((dir_ / "missing").string(), "app.exe"), "");
}

TEST_F(ProbeTest, FindFileInTreeStaysInsideAndSurvivesLoops) {
  dir_.Write("a/secret", "x");
  fs::create_directories(dir_ / "b");
  // The link leads back to the parent of the search root, so following it would reach b again and
  // again and also expose a/secret, which lies outside the root.
  fs::create_directory_symlink(dir_.path(), dir_ / "b/loop");
  const std::string root = (dir_ / "b").string();
  // The file does exist at that relative place, so an empty answer means the ".." was refused, not
  // that nothing was found. The absolute path in the next check is refused likewise; joining an
  // absolute path with operator/ would discard the root.
  EXPECT_EQ(FuntionImpl::FindFileInTree(root, "../a/secret"), "");
  EXPECT_EQ(FuntionImpl::FindFileInTree(root, (dir_ / "a/secret").string()), "");
  // A name with no match forces the search through the whole tree, so it returns only if the loop
  // is not followed forever.
  EXPECT_EQ(FuntionImpl::FindFileInTree(root, "nothing"), "");
}

// ---- settings store ------------------------------------------------------------------------

TEST_F(ProbeTest, RegistryStringsGoThroughTheMachineStore) {
  EXPECT_EQ(FuntionImpl::RegReadString("SOFTWARE\\Quillmarch\\Downloader2.5.0", "GA_PC"), "");
  // Semicolon, dollar sign, parentheses, space and quotes must come back unchanged, so the value
  // may not be interpreted or cut on its way to the store.
  EXPECT_TRUE(FuntionImpl::RegWriteString("SOFTWARE\\Quillmarch\\Downloader2.5.0", "GA_PC", "abc;$(x) \"q\""));
  // Key and value names are looked up without regard to case, as in the Windows registry, while
  // the data keeps its own.
  EXPECT_EQ(FuntionImpl::RegReadString("software\\quillmarch\\downloader2.5.0", "ga_pc"), "abc;$(x) \"q\"");
  EXPECT_EQ(SettingsStore::ReadString(Hive::LocalMachine, "SOFTWARE\\Quillmarch\\Downloader2.5.0", "GA_PC"),
            "abc;$(x) \"q\"");
}

// The return value alone cannot tell a new entry from an existing one, as both give 0; the printed
// text does. An empty program path is rejected with -1.
TEST_F(ProbeTest, FirewallExceptionIsRecordedOnce) {
  const std::string program = "/opt/quill march/Setup";
  // The comparison below is exact, so anything else printed to standard output between here and
  // there fails the test.
  testing::internal::CaptureStdout();
  EXPECT_EQ(FuntionImpl::AddFirewallException(program), 0);
  EXPECT_EQ(FuntionImpl::AddFirewallException(program), 0);
  EXPECT_EQ(FuntionImpl::AddFirewallException(""), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Authorized application /opt/quill march/Setup recorded in the settings store (no firewall is changed).\n"
            "Authorized application /opt/quill march/Setup is already recorded in the settings store (no firewall "
            "is changed).\n"
            "put_ProcessImageFileName failed: 0x80070057\n");
}

TEST_F(ProbeTest, DisabledFirewallEntryIsEnabledAgain) {
  const std::string key =
      "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
      "AuthorizedApplications\\List";
  // The value is named after the program and holds colon-separated fields: path, scope, state and
  // label. Being present is not enough to count as recorded; a Disabled state leads to a rewrite
  // with Enabled, and the message is the one for a new entry.
  SettingsStore::WriteString(Hive::LocalMachine, key, "/opt/app", "/opt/app:*:Disabled:Quillmarch_steup1.0.0.1");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FuntionImpl::AddFirewallException("/opt/app"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Authorized application /opt/app recorded in the settings store (no firewall is changed).\n");
  EXPECT_EQ(SettingsStore::ReadString(Hive::LocalMachine, key, "/opt/app"),
            "/opt/app:*:Enabled:Quillmarch_steup1.0.0.1");
}

TEST_F(ProbeTest, FirewallWriteFailureIsReported) {
  // A file where the store's folder should be: the database cannot be created.
  auto blocker = dir_.Write("blocked", "not a folder");
  // Replaces the fixture's folder for the rest of this test. A path below a regular file cannot be
  // created even by root, whereas removed write permission would not stop root.
  ScopedSettingsDir broken(blocker / "sub");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FuntionImpl::AddFirewallException("/opt/app"), -1);
  // The store's own log line may come first (the log writes to standard output too).
  EXPECT_THAT(
      testing::internal::GetCapturedStdout(),
      testing::EndsWith("\nAuthorized application /opt/app could not be recorded in the settings store: 0x80004005\n"));
}

// ---- channels --------------------------------------------------------------------------------

TEST(ChannelType, BySiteId) {
  for (int site : {2, 8, 74, 84, 206, 293, 305, 338}) EXPECT_EQ(FuntionImpl::GetChannelType(site), "PPC") << site;
  for (int site : {54, 93, 290, 354}) EXPECT_EQ(FuntionImpl::GetChannelType(site), "CN") << site;
  // Besides 0 and -1 this takes neighbours of listed ids, such as 3 next to 2 and 355 next to 354,
  // to show that ids match singly and not as ranges; whatever is not listed is SEO.
  for (int site : {0, 1, 3, 9, 355, -1}) EXPECT_EQ(FuntionImpl::GetChannelType(site), "SEO") << site;
}

struct ChannelCase {
  int site;
  std::string text;
  std::string expected;
};
// Channel names come from a table inside the skin archive, so each test packs the real
// channels.ini from the source tree into a zip in memory and loads that.
class ChannelNameTest : public testing::TestWithParam<ChannelCase> {
 protected:
  void SetUp() override {
    std::string table = ReadBytes(fs::path(SKIN_SOURCE_DIR) / "configure/channels.ini");
    // An unreadable source file would otherwise show up only as wrong channel names in every case.
    ASSERT_FALSE(table.empty());
    ASSERT_TRUE(platform::SkinArchive::Instance().LoadFromMemory(
        foundation_test::MakeZip({{"configure/channels.ini", table}})));
  }
  // The archive is one instance for the whole process; left loaded, its table would leak into
  // later tests that expect none. TearDown also runs when SetUp stops at an assertion.
  void TearDown() override { platform::SkinArchive::Instance().Clear(); }
};

TEST_P(ChannelNameTest, MapsSiteAndMarkers) {
  EXPECT_EQ(FuntionImpl::GetChannelName(GetParam().site, GetParam().text), GetParam().expected)
      << GetParam().site << " " << GetParam().text;
}

// A marker counts in either case but needs an underscore before it and a delimiter after it:
// "_BING_" and "_bing." match, while "bingo_" and "setupbing_" fall back to the site's default.
// Markers belong to a site, so "_bing_" means nothing to site 54, which stays at Baidu. An id
// without an entry returns its number as text, the sign included.
INSTANTIATE_TEST_SUITE_P(Cases, ChannelNameTest,
                         testing::Values(ChannelCase{1, "https://dl.example.com/x.exe", "QM"},
                                         ChannelCase{2, "https://cdn.example.com/setup_google_1.exe", "QM_Google_PPC"},
                                         ChannelCase{2, "https://cdn.example.com/setup_BING_1.exe", "QM_Bing_PPC"},
                                         ChannelCase{2, "https://cdn.example.com/setup_bing.exe", "QM_Bing_PPC"},
                                         ChannelCase{2, "https://cdn.example.com/setup_Yahoo_.exe", "QM_Yahoo_PPC"},
                                         ChannelCase{2, "https://cdn.example.com/bingo_setup.exe", "QM_Google_PPC"},
                                         ChannelCase{2, "https://cdn.example.com/setupbing_.exe", "QM_Google_PPC"},
                                         ChannelCase{54, "https://dl.example.cn/a_360_b.exe", "QM_CN_360"},
                                         ChannelCase{54, "https://dl.example.cn/a_sogou.exe", "QM_CN_Sogou"},
                                         ChannelCase{54, "https://dl.example.cn/a_bing_b.exe", "QM_CN_Baidu"},
                                         ChannelCase{93, "", "QM_CN_Portal"},
                                         ChannelCase{4242, "https://x/_bing_", "4242"}, ChannelCase{-7, "", "-7"}));

// The name for site 1 does not depend on the table. Site 2 falls back to its number even though
// the text carries a marker.
TEST(ChannelName, WithoutTheTableOnlySiteOneHasAName) {
  platform::SkinArchive::Instance().Clear();
  EXPECT_EQ(FuntionImpl::GetChannelName(1, ""), "QM");
  EXPECT_EQ(FuntionImpl::GetChannelName(2, "_bing_"), "2");
}

// ---- time and screen ----------------------------------------------------------------------------

TEST(ChinaTime, IsUtcPlusEight) {
  testing_support::ManualClock clock;
  testing_support::ScopedClock scoped(clock);
  // Adding eight hours to one second before midnight moves day, month and year at once, so a shift
  // applied to the hour alone would fail.
  clock.SetNow(std::chrono::system_clock::from_time_t(1767225599));  // 2025-12-31 23:59:59 UTC
  EXPECT_EQ(FuntionImpl::GetChinaTime(), "2026-01-01 07:59:59");
  clock.SetNow(std::chrono::system_clock::from_time_t(1719792000));  // 2024-07-01 00:00:00 UTC, no summer time
  EXPECT_EQ(FuntionImpl::GetChinaTime(), "2024-07-01 08:00:00");
}

TEST(ScreenInfo, WithoutADisplayGivesADefinedAnswer) {
  const char* display = std::getenv("DISPLAY");
  // Copied because changing the environment may invalidate the pointer from getenv; afterwards the
  // pointer serves only to tell whether the variable was set.
  std::string savedDisplay = display ? display : "";
  unsetenv("DISPLAY");
  // Starts at -1 so that the zeros expected below prove the function wrote both values.
  int width = -1, height = -1;
  EXPECT_DOUBLE_EQ(FuntionImpl::GetScreenInfo(width, height), 1.0);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
}

TEST(ScreenInfo, ReadsTheDisplaySize) {
  // A private virtual display on a free number; skipped where Xvfb is not installed.
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // Starting from the process id keeps test programs running side by side apart: process 1234
  // begins at 90 + 234 = 324. The loop then skips numbers whose socket or lock file exists.
  int number = 90 + getpid() % 500;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
    ++number;
  }
  const std::string display = ":" + std::to_string(number);
  platform::SpawnResult server =
      platform::Spawn({{"/usr/bin/Xvfb", display, "-screen", "0", "1280x720x24", "-nolisten", "tcp"}, {}});
  ASSERT_EQ(server.error, 0);
  bool ready = false;
  // The server starts asynchronously, and its socket file is the sign that it accepts clients. The
  // wait is limited to 1000 rounds of 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && !ready; ++i) {
    ready = fs::exists("/tmp/.X11-unix/X" + std::to_string(number));
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  setenv("DISPLAY", display.c_str(), 1);
  int width = 0, height = 0;
  double scale = FuntionImpl::GetScreenInfo(width, height);
  // The environment is put back before any further assertion; an unset variable must be unset
  // again, not left as an empty string.
  if (old) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
  // Stopping and reaping the server comes before the ASSERT on ready, because a failing ASSERT
  // returns at once and would leave Xvfb running.
  kill(server.child.Pid(), SIGTERM);
  server.child.Wait(10000);
  ASSERT_TRUE(ready);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_DOUBLE_EQ(scale, 1.0);
}

}  // namespace
