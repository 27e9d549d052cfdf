// The language table, the default language, texts of language files and the
// language written for the installed product.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "config/Language.h"
#include "platform/SettingsStore.h"
#include "platform/UiLanguage.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using platform::Hive;
using platform::SettingsStore;

TEST(LanguageTableTest, DefaultLanguageOfIdentifiers) {
  const std::pair<int, int> cases[] = {
      {1033, 0},  {2057, 0},   {11273, 0}, {1041, 1},  {2052, 2},  {3076, 10}, {1028, 10}, {4100, 2},
      {5124, 10}, {31748, 10}, {4, 2},     {1034, 3},  {20490, 3}, {5127, 4},  {5132, 5},  {1049, 6},
      {1046, 7},  {2070, 7},   {1025, 8},  {2064, 9},  {2066, 11}, {2067, 12}, {1057, 13}, {1055, 14},
      {1081, 15}, {1054, 16},  {2110, 17}, {2077, 18}, {1029, 19}, {1082, 0},  {0, 0},
  };
  for (auto [id, index] : cases) EXPECT_EQ(index, language::DetectDefaultLanguage(id)) << id;
}

TEST(LanguageTableTest, LocalesBecomeWindowsIdentifiers) {
  const std::pair<const char*, int> cases[] = {
      {"zh_HK.UTF-8", 3076}, {"zh_SG", 4100},       {"en_US.UTF-8", 1033}, {"C", 1033},  {"", 1033},
      {"POSIX", 1033},       {"pt_BR.UTF-8", 1046}, {"pt_PT", 2070},       {"de", 1031}, {"de_BE.UTF-8", 1031},
      {"sr_RS@latin", 2074}, {"sr_RS", 3098},       {"xx_YY", 1024},
  };
  for (auto [locale, id] : cases) EXPECT_EQ(id, platform::LanguageIdentifierOfLocale(locale)) << locale;

  setenv("LC_ALL", "zh_HK.UTF-8", 1);
  EXPECT_EQ(10, language::DetectDefaultLanguage());
  setenv("LC_ALL", "zh_SG.UTF-8", 1);
  EXPECT_EQ(2, language::DetectDefaultLanguage());
  unsetenv("LC_ALL");
}

// Every region of a language that has an entry picks that entry; every region of
// Chinese picks the script written there.
TEST(LanguageTableTest, EveryRegionOfALanguagePicksIt) {
  const std::pair<const char*, int> cases[] = {
      {"ar_EG.UTF-8", 8},  {"ar_AE.UTF-8", 8}, {"ar_MA.UTF-8", 8},  {"ar_SA.UTF-8", 8},  {"ar_SD.UTF-8", 8},
      {"ar", 8},           {"de_AT.UTF-8", 4}, {"es_MX.UTF-8", 3},  {"fr_MC.UTF-8", 5},  {"en_IN.UTF-8", 0},
      {"nl_BE.UTF-8", 12}, {"zh_SG.UTF-8", 2}, {"zh_MO.UTF-8", 10}, {"zh_TW.UTF-8", 10}, {"mt_MT.UTF-8", 0},
      {"zh_MY.UTF-8", 2},  {"zh", 2},
  };
  for (auto [locale, index] : cases) {
    setenv("LC_ALL", locale, 1);
    EXPECT_EQ(index, language::DetectDefaultLanguage()) << locale;
  }
  unsetenv("LC_ALL");
  EXPECT_TRUE(language::IsRightToLeft(language::ARABIC));
  for (int index = 0; index < language::LANGUAGE_COUNT; ++index)
    if (index != language::ARABIC) EXPECT_FALSE(language::IsRightToLeft(index)) << index;
}

// LANGUAGE comes first, as gettext reads it: its first entry the wizard has wins, and
// it counts only when the locale of messages is a real one.
TEST(LanguageTableTest, LanguageListComesFirst) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    int index;
    int identifier;
  };
  const Case cases[] = {
      {"de:en", nullptr, "en_US.UTF-8", 4, 1031},
      {"mt:fr:en", nullptr, "en_US.UTF-8", 5, 1036},   // no Maltese: the next entry
      {"xx::pt_BR", nullptr, "en_US.UTF-8", 7, 1046},  // empty and unknown entries skipped
      {"zh_SG:en", nullptr, "de_DE.UTF-8", 2, 4100},
      {"de", nullptr, "C", 0, 1033},  // the C locale ignores the list
      {"de", "POSIX", "fr_FR.UTF-8", 0, 1033},
      {"de", nullptr, nullptr, 0, 1033},
      {"", nullptr, "fr_FR.UTF-8", 5, 1036},
      {"mt", nullptr, "nl_NL.UTF-8", 12, 1043},  // nothing of the list: the locale
      {"fr", "ja_JP.UTF-8", "de_DE.UTF-8", 5, 1036},
  };
  auto put = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
  const testing_support::ScopedEnv keepLanguage("LANGUAGE", ""), keepAll("LC_ALL", ""), keepLang("LANG", ""),
      keepMessages("LC_MESSAGES", "");
  for (const Case& c : cases) {
    put("LANGUAGE", c.language);
    put("LC_ALL", c.lcAll);
    put("LANG", c.lang);
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(c.index, language::DetectDefaultLanguage()) << c.language << " " << (c.lang ? c.lang : "-");
    EXPECT_EQ(c.identifier, platform::UserDefaultUILanguage()) << c.language;
  }
}

TEST(LanguageTableTest, IdentifierNames) {
  // The names are compared letter by letter, including old spellings and the question mark in
  // "Bokm?l". An identifier without a name is written as four lower-case hex digits: 1082 is
  // 0x043a. 0 and 1024 do have names and do not take that form.
  const std::pair<int, const char*> cases[] = {
      {1033, "English_United States"},
      {2052, "Chinese_PRC"},
      {1028, "Chinese_Taiwan"},
      {3076, "Chinese_Hong Kong SAR"},
      {1034, "Spanish_Spain (Traditional sort)"},
      {3082, "Spanish_Spain (International sort)"},
      {1044, "Norwegian_Norway (Bokm?l)"},
      {1071, "Macedonian (FYROM)_Macedonian (FYROM)"},
      {2087, "Classic Lithuanian_Lithuania"},
      {1087, "Kazakh_Kazakstan"},
      {1080, "Faeroese_Faeroe Islands"},
      {1057, "Indonesian_Indonesia (Bahasa)"},
      {14337, "Arabic_U.A.E."},
      {11273, "English_Trinidad"},
      {0, "Neutral_Neutral"},
      {1024, "Default_Default"},
      {1082, "0x043a"},
      {1090, "0x0442"},
  };
  for (auto [id, name] : cases) EXPECT_EQ(name, platform::LanguageIdentifierName(id)) << id;
}

TEST(LanguageTableTest, ColumnsAndFallbacks) {
  EXPECT_EQ("zh-cn", language::GetLanguageCode(2));
  EXPECT_EQ("zh-tw", language::GetLanguageCode(10));
  // Indexes outside the table, on either side, give the English code instead of failing.
  EXPECT_EQ("en", language::GetLanguageCode(20));
  EXPECT_EQ("en", language::GetLanguageCode(-1));
  // The second argument can change the code for one and the same language: index 1 is "jp" for 117
  // and 125 but "ja" for 121.
  EXPECT_EQ("jp", language::InstallerLanguageCode(1, 117));
  EXPECT_EQ("jp", language::InstallerLanguageCode(1, 125));
  EXPECT_EQ("ja", language::InstallerLanguageCode(1, 121));
  EXPECT_EQ("zhcn", language::InstallerLanguageCode(2, 117));
  EXPECT_EQ("en", language::InstallerLanguageCode(25, 0));
  // Not a fallback for a bad index: 8 is a valid entry, Arabic, and its locale value is en_US. The
  // product language test below relies on this.
  EXPECT_EQ("en_US", language::LocaleValue(8));
  EXPECT_EQ("pt_BR", language::LocaleValue(7));
  EXPECT_EQ("en_US", language::LocaleValue(99));
  EXPECT_EQ("en", language::ProductLanguageValue(99));
  EXPECT_EQ("ChineseTrad", language::LanguageEventName(10));
  EXPECT_EQ("English", language::LanguageEventName(40));
  EXPECT_EQ("batang", language::SlideshowFontName(11));
  // The fallback differs by column; for the font a negative index gives this name.
  EXPECT_EQ("Microsoft YaHei", language::SlideshowFontName(-3));
  EXPECT_EQ("language/language_nederland.xml", language::LanguageFilePath(12));
  // Unlike the codes, a path has no English substitute. The empty string tells the caller that the
  // index has no file.
  EXPECT_EQ("", language::LanguageFilePath(20));
  EXPECT_EQ("product_url_chinesesimp", language::ProductPageKey(2));
}

TEST(LanguageTableTest, LicencePanelHeights) {
  // The second argument matters for index 2, where 93 and 94 give different heights. Index 20,
  // which has no language, still gets a height of its own below.
  EXPECT_EQ(2070, language::LicencePanelHeight(2, 93));
  EXPECT_EQ(1265, language::LicencePanelHeight(2, 94));
  EXPECT_EQ(1540, language::LicencePanelHeight(0, 93));
  EXPECT_EQ(1490, language::LicencePanelHeight(1, 0));
  EXPECT_EQ(1265, language::LicencePanelHeight(10, 0));
  EXPECT_EQ(1580, language::LicencePanelHeight(19, 0));
  EXPECT_EQ(1935, language::LicencePanelHeight(20, 0));
}

// Keeps the language files in memory and puts a reader over that map in place of the real one, so
// each test decides which files exist and what they hold.
class LanguageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_["language/language_english.xml"] = R"(<VerticalLayout><VerticalLayout name="language_english">
      <VerticalLayout name="install_page"><Label name="install_btn" text="Install"/><Label name="retry_btn" text="Try again"/></VerticalLayout>
      <VerticalLayout name="message_page"><Label name="OkButtonText" text="OK"/></VerticalLayout>
    </VerticalLayout></VerticalLayout>)";
    // German leaves out retry_btn and the whole message_page, the two kinds of gap that the
    // English text has to fill.
    files_["language/language_german.xml"] = R"(<VerticalLayout><VerticalLayout name="language_german">
      <VerticalLayout name="install_page"><Label name="install_btn" text="Installieren"/></VerticalLayout>
    </VerticalLayout></VerticalLayout>)";
    // Cut off in the middle of a tag, so the file is found but cannot be parsed.
    files_["language/language_french.xml"] = "<VerticalLayout><Label name=";
    // The map is searched at each read, so a test may still replace a file after SetUp. nullopt
    // stands for a missing file, which is different from an empty one.
    language::SetLanguageFileReader([this](const std::string& path) -> std::optional<std::string> {
      auto it = files_.find(path);
      if (it == files_.end()) return std::nullopt;
      return it->second;
    });
  }
  // The lambda holds a pointer to this fixture, so it must be taken out before the fixture is
  // destroyed.
  void TearDown() override { language::SetLanguageFileReader(nullptr); }
  std::map<std::string, std::string> files_;
};

TEST_F(LanguageFilesTest, TextsAndTheEnglishFallback) {
  testing_support::LogCapture log;
  EXPECT_EQ("Installieren", language::GetLanguageText("install_page", "install_btn", 4));
  EXPECT_EQ("Install", language::GetLanguageText("install_page", "install_btn", 0));
  // A key or a section the German file lacks: the English text, with a log line.
  EXPECT_EQ("Try again", language::GetLanguageText("install_page", "retry_btn", 4));
  EXPECT_TRUE(log.Contains("lacks install_page/retry_btn"));
  EXPECT_EQ("OK", language::GetLanguageText("message_page", "OkButtonText", 4));
  // Missing in English too, a missing file, a broken file, an index without a file.
  EXPECT_EQ("", language::GetLanguageText("install_page", "nothing", 4));
  // English does have install_btn, yet the result is empty: the English text fills gaps in a file
  // that loads, and does not replace one that is missing (6) or broken (5).
  EXPECT_EQ("", language::GetLanguageText("install_page", "install_btn", 6));
  EXPECT_EQ("", language::GetLanguageText("install_page", "install_btn", 5));
  EXPECT_EQ("", language::GetLanguageText("install_page", "install_btn", 20));

  auto section = language::LoadLanguageSection(0, "install_page");
  ASSERT_TRUE(section);
  // A section comes as a list of key and text pairs in file order, which is why the second entry
  // can be checked by position.
  ASSERT_EQ(2u, section->size());
  EXPECT_EQ("retry_btn", (*section)[1].first);
  // Loading a whole section does not turn to English, unlike the lookup of a single text above.
  EXPECT_FALSE(language::LoadLanguageSection(4, "message_page"));
  EXPECT_FALSE(language::LoadLanguageSection(6, "install_page"));
}

TEST_F(LanguageFilesTest, InvalidUtf8BecomesTheReplacementCharacterWithOneLogLine) {
  // Here the section sits directly below the root, without the language_german layer of SetUp, and
  // must be found all the same.
  files_["language/language_german.xml"] =
      "<VerticalLayout><VerticalLayout name=\"install_page\">"
      "<Label name=\"install_btn\" text=\"Instal\xC3lieren \xFF\xED\xA0\x80!\"/>"
      "</VerticalLayout></VerticalLayout>";
  testing_support::LogCapture log;
  // Each byte that fits no valid sequence becomes one U+FFFD. C3 wants a continuation byte but
  // meets "l", which gives one. FF gives one, and ED A0 80, an encoded surrogate, gives three, so
  // four follow the space.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ("Instal\xEF\xBF\xBDlieren \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!",
              language::GetLanguageText("install_page", "install_btn", 4));
  auto section = language::LoadLanguageSection(4, "install_page");
  ASSERT_TRUE(section);
  // Three lookups and one section load met the bad bytes, but the log names the file once.
  EXPECT_EQ(1u,
            log.CountContaining("language file holds invalid UTF-8, shown as U+FFFD: language/language_german.xml"));
}

TEST(ProductLanguageTest, WrittenWhereTheProductReadsIt) {
  testing_support::TempDir dir;
  // Sends the settings store to the temporary folder, so the test starts empty and leaves the
  // user's settings alone.
  setenv("SETUP_SETTINGS_DIR", dir.path().c_str(), 1);
  EXPECT_TRUE(language::WriteProductLanguage(8, 113, "Quillmarch Notes"));
  EXPECT_EQ("en_US",
            SettingsStore::ReadString(Hive::CurrentUser, language::ProductFamilyKey(113), "Lang").value_or(""));
  EXPECT_TRUE(language::WriteProductLanguage(7, 115, "Quillmarch Notes"));
  EXPECT_EQ("pt_BR",
            SettingsStore::ReadString(Hive::CurrentUser, language::ProductFamilyKey(115), "Lang").value_or(""));
  // For 104 the value knows two words. Even index 10, traditional Chinese, is written as English;
  // of the indexes tried here, 2 alone gives Chinese.
  for (int index : {0, 4, 10}) {
    EXPECT_TRUE(language::WriteProductLanguage(index, 104, "x"));
    EXPECT_EQ(
        "English",
        SettingsStore::ReadString(Hive::CurrentUser, language::ProductFamilyKey(104), "kCurrentLanguage").value_or(""));
  }
  // Same key as in the loop, so this also shows that an existing value is replaced.
  EXPECT_TRUE(language::WriteProductLanguage(2, 104, "x"));
  EXPECT_EQ(
      "Chinese",
      SettingsStore::ReadString(Hive::CurrentUser, language::ProductFamilyKey(104), "kCurrentLanguage").value_or(""));

  // Other products: the installer's uninstall key, only when the uninstall list exists.
  EXPECT_FALSE(language::WriteProductLanguage(2, 277, "Quillmarch Notes"));
  ASSERT_TRUE(SettingsStore::CreateKey(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  // The same call failed before the uninstall list was made, so the order of these steps is part
  // of the test. The entry itself need not exist beforehand, only the list above it.
  EXPECT_TRUE(language::WriteProductLanguage(2, 277, "Quillmarch Notes"));
  EXPECT_EQ("zhcn",
            SettingsStore::ReadString(Hive::LocalMachine,
                                      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Quillmarch Notes}_is1",
                                      "Inno Setup: Language")
                .value_or(""));
  // Once this list exists too, the write goes to it. It is spelled WOW6432Node here and
  // Wow6432Node in the check below; registry key names ignore case.
  ASSERT_TRUE(SettingsStore::CreateKey(Hive::LocalMachine,
                                       "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  // Index 30 has no entry and is written as "en". That differs from the "zhcn" stored before, so
  // the two writes cannot be confused.
  EXPECT_TRUE(language::WriteProductLanguage(30, 277, "Quillmarch Notes"));
  EXPECT_EQ("en", SettingsStore::ReadString(
                      Hive::LocalMachine,
                      "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Quillmarch Notes}_is1",
                      "Inno Setup: Language")
                      .value_or(""));
  // The temporary folder goes at the end of this test, and later tests must not be pointed at it.
  unsetenv("SETUP_SETTINGS_DIR");
}

}  // namespace
