/*
 * Checks the text the telemetry code sends and stores: the GA4 query, the JSON funnel documents,
 * the day and version record in galog.json, and the small parsers for click ids and language
 * names. The query and document tests build a string from fixed values and compare it, either as
 * raw text or after parsing it back. The galog.json tests share a fixture with a temporary folder
 * and a clock they can set, so a test moves to another day by changing the date and calling again.
 */
#include "telemetry/AnalyticsFormats.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include "TelemetryFakes.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"
#include "telemetry/SystemLanguage.h"
#include "weblog/PercentEncode.h"

using namespace analytics;
using telemetry_test::ParseJson;

namespace {

// Returned by value, so a test can alter one field without touching the others. The expected
// results below rest on these values: telemetryFlag true gives kit_type 1, and isNew true gives
// is_new 1.
FunnelValues SampleValues() {
  FunnelValues values;
  values.isNew = true;
  values.productName = "Editor";
  values.productVersion = "3.1.0";
  values.clickId = "ab12cd";
  values.toolsVersion = "2.5.0.1";
  values.toolsLang = "en";
  values.telemetryFlag = true;
  values.mainPid = 4301;
  return values;
}

// The fifteen pieces are seven from the query itself (tid to en) and eight from the custom
// dimensions (cd1 to cd8). The action appears twice, as ep.qm_action and again as en. Spaces are
// still raw at this stage.
TEST(GA4QueryTest, FifteenPiecesInOrder) {
  DimensionValues dims{"2.5.0.1", "SEO", "QM", "Editor", "United States", "English", "Debian 12 64bit", true};
  const std::string query =
      BuildGA4Query("G-AB12CD34EF", "2.5.0.1", "Download", "2.DownStart", "First", BuildCustomDimensions(dims));
  EXPECT_EQ(
      "&tid=G-AB12CD34EF&ep.qm_productname=Downloader&ep.qm_productversion=2.5.0.1&ep.qm_category=Download"
      "&ep.qm_action=2.DownStart&ep.qm_label=First&en=2.DownStart&ep.cd1=2.5.0.1&ep.cd2=SEO&ep.cd3=QM"
      "&ep.cd4=Editor&ep.cd5=United States&ep.cd6=English&ep.cd7=Debian 12 64bit&ep.cd8=0",
      query);
  // The flag is inverted on the wire: true gave cd8=0 above, false gives cd8=1. The last nine
  // characters are exactly "&ep.cd8=1".
  dims.telemetryFlag = false;
  EXPECT_EQ("&ep.cd8=1", BuildCustomDimensions(dims).substr(BuildCustomDimensions(dims).size() - 9));
}

// Server text in any value stays inside that value on the wire; a query without the
// query's own structure characters goes out byte for byte as before.
TEST(GA4QueryTest, ValuesCannotAddParameters) {
  // The first row tries to add a second tid and en through the label. In the last row a label that
  // already reads %26 must become %2526, so that decoding it once gives back the same three
  // characters and not an ampersand.
  struct Case {
    std::string label, osText, wireLabel, wireOs;
  } cases[] = {
      {"HIT&tid=G-OTHER&en=forged", "Debian", "HIT%26tid%3dG-OTHER%26en%3dforged", "Debian"},
      {"SJC/HIT", "Debian 12 64bit", "SJC%2fHIT", "Debian%2012%2064bit"},
      {"a+b#frag", "100% x", "a%2bb%23frag", "100%25%20x"},
      {"%26", "x", "%2526", "x"},
  };
  for (const auto& c : cases) {
    DimensionValues dims{"2.5.0.1", "SEO", "QM", "Editor", "US", "English", c.osText, true};
    // The expected text is the result of both steps together. A space passes through the builder
    // unchanged and becomes %20 in PercentEncode, while the & and = between parameters must stay
    // literal.
    const std::string wire = weblog::PercentEncode(
        BuildGA4Query("G-1", "2.5.0.1", "Download", "3.CDNStatus", c.label, BuildCustomDimensions(dims)));
    EXPECT_EQ(
        "&tid=G-1&ep.qm_productname=Downloader&ep.qm_productversion=2.5.0.1&ep.qm_category=Download"
        "&ep.qm_action=3.CDNStatus&ep.qm_label=" +
            c.wireLabel +
            "&en=3.CDNStatus&ep.cd1=2.5.0.1&ep.cd2=SEO&ep.cd3=QM"
            "&ep.cd4=Editor&ep.cd5=US&ep.cd6=English&ep.cd7=" +
            c.wireOs + "&ep.cd8=0",
        wire)
        << c.label;
  }
}

// Default dimensions end in cd8=1, so finding it as the last nine characters shows that nothing
// after the 10000-character label was cut off.
TEST(GA4QueryTest, LongTextIsKeptWhole) {
  const std::string label(10000, 'x');
  const std::string query = BuildGA4Query("G-1", "1", "c", "a", label, BuildCustomDimensions({}));
  EXPECT_NE(std::string::npos, query.find("&ep.qm_label=" + label + "&en=a&ep.cd1="));
  EXPECT_EQ("&ep.cd8=1", query.substr(query.size() - 9));
}

TEST(FunnelDocumentTest, CarriesTheCommonMembersInKeyOrder) {
  // The checks before ParseJson look at the raw text, because parsing would lose the trailing
  // newline, the tab indent and the key order.
  const std::string text =
      BuildFunnelDocument(SampleValues(), "CoreFuncEvent", "FlowError", 2, "Download", "DL025", "null", false);
  EXPECT_EQ('\n', text.back());
  EXPECT_NE(std::string::npos, text.find("\n\t\"actions\""));
  EXPECT_LT(text.find("\"actions\""), text.find("\"brand\""));
  EXPECT_LT(text.find("\"is_new\""), text.find("\"pid\""));
  const Json::Value doc = ParseJson(text);
  EXPECT_EQ(1, doc["is_new"].asInt());
  EXPECT_EQ("PC", doc["brand"].asString());
  EXPECT_EQ("PC", doc["model"].asString());
  EXPECT_EQ("Editor", doc["product"].asString());
  EXPECT_EQ("3.1.0", doc["product_version"].asString());
  EXPECT_EQ("", doc["email"].asString());
  EXPECT_EQ("", doc["phone"].asString());
  // The click id fills two members, cross_end_id and rnclid, which must stay equal.
  EXPECT_EQ("ab12cd", doc["cross_end_id"].asString());
  EXPECT_EQ("ab12cd", doc["rnclid"].asString());
  EXPECT_EQ("downloader", doc["source_type"].asString());
  EXPECT_EQ("2.5.0.1", doc["tools_version"].asString());
  EXPECT_EQ("en", doc["tools_lang"].asString());
  EXPECT_EQ(1, doc["kit_type"].asInt());
  EXPECT_EQ(4301, doc["pid"].asInt());
  // Fourteen plain members plus the actions object. The exact count makes a member that is added
  // to the document fail here until it gets its own check.
  EXPECT_EQ(15u, doc.size());
  const Json::Value& actions = doc["actions"];
  EXPECT_EQ("Download", actions["event_category"].asString());
  EXPECT_EQ("DL025", actions["event_action"].asString());
  // This is the four-letter string passed in as the label. A real JSON null would come back from
  // asString as an empty string.
  EXPECT_EQ("null", actions["event_label"].asString());
  EXPECT_EQ("FlowError", actions["core_func_name"].asString());
  EXPECT_EQ(2, actions["func_step"].asInt());
  EXPECT_EQ("CoreFuncEvent", actions["event_type"].asString());
}

// The step 5 passed in is dropped because the core function name is empty. What remains is
// category, action, label and the type, which falls back to "event" when none is given.
TEST(FunnelDocumentTest, NoCoreFunctionMeansNoStepAndDefaultType) {
  const Json::Value actions =
      ParseJson(BuildFunnelDocument(SampleValues(), "", "", 5, "c", "a", "l", false))["actions"];
  EXPECT_FALSE(actions.isMember("core_func_name"));
  EXPECT_FALSE(actions.isMember("func_step"));
  EXPECT_EQ("event", actions["event_type"].asString());
  EXPECT_EQ(4u, actions.size());
}

// bKit wins over the flag: true gives 2 whatever telemetryFlag says. With bKit false the flag
// decides between 1 and 0. Both builders have to follow the same rule.
TEST(FunnelDocumentTest, KitTypeRule) {
  struct Case {
    bool telemetryFlag, bKit;
    int expected;
  };
  for (const Case& c : {Case{true, false, 1}, Case{false, false, 0}, Case{false, true, 2}, Case{true, true, 2}}) {
    FunnelValues values = SampleValues();
    values.telemetryFlag = c.telemetryFlag;
    EXPECT_EQ(c.expected, ParseJson(BuildFunnelDocument(values, "", "", 0, "c", "a", "l", c.bKit))["kit_type"].asInt());
    EXPECT_EQ(c.expected, ParseJson(BuildFunnelExDocument(values, "c", "a", {}, c.bKit))["kit_type"].asInt());
  }
}

// The map is applied over the standard members, so event_action ends as X and not Error. The four
// members are type, category, action and MainErrorType; this builder adds no event_label, and the
// entry with the empty key is gone.
TEST(FunnelDocumentTest, ExtraMapSkipsEmptyKeysAndMayReplaceMembers) {
  const Json::Value actions = ParseJson(
      BuildFunnelExDocument(SampleValues(), "ErrorReporting", "Error",
                            {{"", "lost"}, {"MainErrorType", "DL025"}, {"event_action", "X"}}, false))["actions"];
  EXPECT_EQ("event", actions["event_type"].asString());
  EXPECT_EQ("ErrorReporting", actions["event_category"].asString());
  EXPECT_EQ("X", actions["event_action"].asString());
  EXPECT_EQ("DL025", actions["MainErrorType"].asString());
  EXPECT_FALSE(actions.isMember(""));
  EXPECT_EQ(4u, actions.size());
}

TEST(FunnelDocumentTest, NoWindowGivesEmptyVersionAndLanguage) {
  FunnelValues values = SampleValues();
  values.productVersion.clear();
  values.toolsLang.clear();
  const Json::Value doc = ParseJson(BuildFunnelDocument(values, "", "", 0, "c", "a", "l", false));
  // asString also gives an empty string for a missing or null member, so the type check is what
  // proves the member is present as a string.
  EXPECT_TRUE(doc["product_version"].isString());
  EXPECT_EQ("", doc["product_version"].asString());
  EXPECT_EQ("", doc["tools_lang"].asString());
}

// Gives a test an empty work folder and a clock under its control. The members are destroyed in
// reverse order, so scoped has to stay below the clock it refers to.
class GalogTest : public ::testing::Test {
 protected:
  // Noon keeps a daylight-saving shift of an hour from moving the date, and tm_isdst -1 lets
  // mktime work out whether it applies. For 2026-03-14 the fields are tm_year 126, tm_mon 2 and
  // tm_mday 14.
  void SetDate(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    clock.SetNow(std::chrono::system_clock::from_time_t(std::mktime(&local)));
  }
  // Reads the file again on every call, so a check sees what is on disk at that moment.
  Json::Value Galog() { return ParseJson(testing_support::ReadWholeFile(folder / "galog.json")); }

  testing_support::TempDir folder;
  testing_support::ManualClock clock;
  testing_support::ScopedClock scoped{clock};
};

TEST_F(GalogTest, NewDayAcrossDates) {
  SetDate(2026, 3, 14);
  // The call answers and records in one go: it writes today's date, which is why the second call
  // on the same day gives false.
  EXPECT_TRUE(CheckNewDay(folder.path())) << "no file yet";
  EXPECT_EQ(2026, Galog()["year"].asInt());
  EXPECT_EQ(3, Galog()["month"].asInt());
  EXPECT_EQ(14, Galog()["day"].asInt());
  EXPECT_FALSE(CheckNewDay(folder.path())) << "same day";
  SetDate(2026, 3, 15);
  EXPECT_TRUE(CheckNewDay(folder.path())) << "next day";
  EXPECT_EQ(15, Galog()["day"].asInt());
  // Month and day equal the stored ones, so this passes only if the year is compared too.
  SetDate(2027, 3, 15);
  EXPECT_TRUE(CheckNewDay(folder.path())) << "same day, next year";
}

// Date and version share one file, so each writer has to carry over the members of the other.
TEST_F(GalogTest, KeepsVersionAcrossDateUpdatesAndBack) {
  SetDate(2026, 3, 14);
  RecordToolsVersion(folder.path(), "2.5.0.1");
  EXPECT_EQ("2.5.0.1", Galog()["version"].asString());
  // Recording a version must not create a date, or the day check that follows would not report a
  // new day.
  EXPECT_FALSE(Galog().isMember("year"));
  EXPECT_TRUE(CheckNewDay(folder.path()));
  EXPECT_EQ("2.5.0.1", Galog()["version"].asString());
  RecordToolsVersion(folder.path(), "2.6.0.0");
  EXPECT_EQ("2.6.0.0", Galog()["version"].asString());
  EXPECT_EQ(14, Galog()["day"].asInt());
}

TEST_F(GalogTest, UnreadableFileCountsAsNewAndIsRewritten) {
  SetDate(2026, 3, 14);
  // The last entry is valid JSON with today's date, but its year is a string, and that must not
  // count as a stored date.
  for (const char* junk : {"{broken", "[1,2,3]", "\"text\"", R"({"year":"2026","month":3,"day":14})"}) {
    folder.Write("galog.json", junk);
    EXPECT_TRUE(CheckNewDay(folder.path())) << junk;
    EXPECT_EQ(2026, Galog()["year"].asInt()) << junk;
  }
}

// Names planted in the work folder are never followed or written through.
TEST_F(GalogTest, PlantedNamesStayUntouched) {
  SetDate(2026, 3, 14);
  const auto victim = folder.Write("victim/.bashrc", "alias ls=ls\n");
  std::filesystem::create_symlink(victim, folder / "galog.json");
  EXPECT_TRUE(CheckNewDay(folder.path()));
  RecordToolsVersion(folder.path(), "2.5.0.1");
  EXPECT_EQ("alias ls=ls\n", testing_support::ReadWholeFile(victim));
  // The link must still be a link: replacing it with a regular file would also fail the test.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "galog.json"));

  // Removes the link itself, not the file it points to, which frees the name for the FIFO. Opening
  // a FIFO normally blocks until the other end is opened, so a plain read would stall here.
  std::filesystem::remove(folder / "galog.json");
  ASSERT_EQ(0, mkfifo((folder / "galog.json").c_str(), 0600));
  EXPECT_TRUE(CheckNewDay(folder.path()));  // neither read nor written: no hang
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "galog.json"));
}

// With an empty folder a joined path would be plain "galog.json" in the current directory, which
// is where the last check looks.
TEST_F(GalogTest, NoWorkFolderWritesNothing) {
  EXPECT_TRUE(CheckNewDay(""));
  RecordToolsVersion("", "1.0");
  EXPECT_FALSE(std::filesystem::exists("galog.json"));
}

// "Setup_x_y.z.exe" gives "y.z", since both marks are searched from the end. The result is empty
// when a mark is missing or when the last dot comes before the last underscore, as in "a.b_c".
TEST(ClickIdTest, TextBetweenLastUnderscoreAndLastDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"Setup_ab12cd.exe", "ab12cd"},
      {"Setup_x_y.z.exe", "y.z"},
      {"Setup.exe", ""},
      {"Setup_abc", ""},
      {"Setup", ""},
      {"a.b_c", ""},
      {"Setup_.exe", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(expected, ClickIdFromFileName(name)) << name;
}

TEST(LanguageNameTest, SplitsAtFirstUnderscore) {
  std::string language, country;
  SplitLanguageName("Chinese_Hong Kong SAR", language, country);
  EXPECT_EQ("Chinese", language);
  EXPECT_EQ("Hong Kong SAR", country);
  // A name without an underscore goes whole into both outputs and replaces the values left from
  // the call above.
  SplitLanguageName("Unknown", language, country);
  EXPECT_EQ("Unknown", language);
  EXPECT_EQ("Unknown", country);
}

// The encoding and the @ modifier do not affect the lookup. An empty locale and C count as US
// English, de_BE falls back to the entry for Germany, and an unknown language gives
// Default_Default. The question mark in the Norwegian name is part of the expected text.
TEST(LanguageNameTest, LocaleTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"en_US.UTF-8", "English_United States"},
      {"zh_CN.UTF-8", "Chinese_PRC"},
      {"zh_HK", "Chinese_Hong Kong SAR"},
      {"de_DE@euro", "German_Germany"},
      {"C", "English_United States"},
      {"", "English_United States"},
      {"es_ES.UTF-8", "Spanish_Spain (International sort)"},
      {"nb_NO", "Norwegian_Norway (Bokm?l)"},
      {"de_BE.UTF-8", "German_Germany"},
      {"xx_YY", "Default_Default"},
  };
  for (const auto& [locale, expected] : cases) EXPECT_EQ(expected, SystemLanguageNameOf(locale)) << locale;
}

}  // namespace
