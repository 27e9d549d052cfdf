// Every shipped language file carries the keys of the English one, with the
// same template arguments, the same kind of inline formatting and no markers
// left for the build to replace.
#include "SkinTextChecks.h"
#include "config/NumberText.h"
#include "support/TempDir.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string_view>

using namespace skincheck;

namespace {

const char* const SECTIONS[] = {"proxy_login",      "install_page", "message_page",
                                "accessible_names", "running_page", "failure_detail"};

// The sample product's names as the texts must carry them.
const char* const PRODUCT_VALUES[] = {"Quillmarch Notes", "Quillmarch", "#8372FF"};

const LanguageFile& English() {
  static const LanguageFile english = LoadLanguageFile(LanguagePath("english"));
  return english;
}

std::string EnglishText(const std::string& section, const std::string& key) {
  for (const auto& [k, text] : English().sections.at(section))
    if (k == key) return text;
  return {};
}

std::vector<std::string> SortedTags(const std::string& text) {
  auto tags = ScanTags(text).tags;
  std::sort(tags.begin(), tags.end());
  return tags;
}

class LanguageFileTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(English().loaded) << English().error;
    file_ = LoadLanguageFile(LanguagePath(GetParam()));
    ASSERT_TRUE(file_.loaded) << LanguagePath(GetParam()) << ": " << file_.error;
  }
  // Calls fn(section, key, text, englishText) for every text of the file.
  template <typename Fn>
  void ForEachText(Fn fn) {
    for (const char* section : SECTIONS)
      for (const auto& [key, text] : file_.sections[section]) fn(section, key, text, EnglishText(section, key));
  }
  LanguageFile file_;
};

TEST_P(LanguageFileTest, IsUtf8AndNamedAfterItsLanguage) {
  bool ok = false;
  std::string bytes = ReadFileBytes(LanguagePath(GetParam()), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(IsValidUtf8(bytes));
  EXPECT_EQ(file_.innerName, std::string("language_") + GetParam());
}

TEST_P(LanguageFileTest, CarriesExactlyTheEnglishKeys) {
  ASSERT_EQ(file_.sections.size(), std::size(SECTIONS));
  for (const char* section : SECTIONS) {
    ASSERT_TRUE(file_.sections.count(section)) << section;
    std::vector<std::string> keys, englishKeys;
    for (const auto& entry : file_.sections[section]) keys.push_back(entry.first);
    for (const auto& entry : English().sections.at(section)) englishKeys.push_back(entry.first);
    EXPECT_EQ(keys, englishKeys) << section;
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << section << " has a duplicate key";
  }
  EXPECT_EQ(file_.sections["install_page"].size(), 23u);
  EXPECT_EQ(file_.sections["message_page"].size(), 35u);
  EXPECT_EQ(file_.sections["accessible_names"].size(), 2u);
  EXPECT_EQ(file_.sections["running_page"].size(), 8u);
  EXPECT_EQ(file_.sections["proxy_login"].size(), 7u);
  EXPECT_EQ(file_.sections["failure_detail"].size(), 10u);
}

// The server's status goes into its detail line once; no other line takes a number.
TEST_P(LanguageFileTest, FailureDetailsNameTheStatusOnlyWhereItGoes) {
  for (const auto& [key, text] : file_.sections["failure_detail"])
    EXPECT_EQ(CountOccurrences(text, "$status"), key == "http_status" ? 1 : 0) << key << ": " << text;
  // The folder short of space and the room it needs, once each, in their own line.
  for (const auto& [key, text] : file_.sections["failure_detail"])
    for (const char* mark : {"$folder", "$size"})
      EXPECT_EQ(CountOccurrences(text, mark), key == "no_space_folder" ? 1 : 0) << key << ": " << text;
}

// The box for a folder that cannot be written names the folder once; no other box
// takes one.
TEST_P(LanguageFileTest, OnlyTheUnwritableFolderBoxNamesAFolder) {
  for (const auto& [key, text] : file_.sections["message_page"])
    EXPECT_EQ(CountOccurrences(text, "$folder"), key == "FolderNotWritableDesText" ? 1 : 0) << key << ": " << text;
}

// The running page's download line names each of its figures once, the check's line its
// share once; the other step texts none.
TEST_P(LanguageFileTest, DownloadFiguresTextNamesEachFigureOnce) {
  for (const auto& [key, text] : file_.sections["running_page"]) {
    for (const char* figure : {"$done", "$total", "$speed", "$left"})
      EXPECT_EQ(CountOccurrences(text, figure), key == "phase_downloading_figures" ? 1 : 0)
          << key << ": " << figure << " in " << text;
    EXPECT_EQ(CountOccurrences(text, "$percent"), key == "phase_verifying_figures" ? 1 : 0) << key << ": " << text;
    for (const char* figure : {"$attempt", "$count"})
      EXPECT_EQ(CountOccurrences(text, figure), key == "phase_retrying" ? 1 : 0)
          << key << ": " << figure << " in " << text;
  }
}

// The minimal font set of a desktop is DejaVu: the languages of the scripts it covers
// (Latin, Cyrillic, Greek, Arabic) use no character outside it, so that they never
// show a box where a desktop has no other fonts (as a full-width comma in an English
// text did).
TEST_P(LanguageFileTest, TextsOfDejaVuScriptsUseOnlyDejaVuCharacters) {
  static const std::set<std::string> OTHER_SCRIPTS = {"japanese", "chinese", "chinesetrad", "korean", "hindi", "thai"};
  if (OTHER_SCRIPTS.count(GetParam())) GTEST_SKIP() << "a script DejaVu does not cover";
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(font)) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
  int count = 0;
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(font), 0, nullptr, &count);
  ASSERT_NE(nullptr, pattern);
  FcCharSet* charset = nullptr;
  ASSERT_EQ(FcResultMatch, FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset));
  ForEachText([&](const std::string& section, const std::string& key, const std::string& text, const std::string&) {
    std::string_view rest = text;
    while (!rest.empty()) {
      FcChar32 c = 0;
      const int used = FcUtf8ToUcs4(reinterpret_cast<const FcChar8*>(rest.data()), &c, static_cast<int>(rest.size()));
      ASSERT_GT(used, 0) << section << "/" << key;
      if (c >= 0x20) EXPECT_TRUE(FcCharSetHasChar(charset, c)) << section << "/" << key << ": U+" << std::hex << c;
      rest.remove_prefix(static_cast<size_t>(used));
    }
  });
  FcPatternDestroy(pattern);
}

TEST_P(LanguageFileTest, TranslatesEveryTextThatEnglishHas) {
  ForEachText([](const std::string& section, const std::string& key, const std::string& text,
                 const std::string& english) { EXPECT_EQ(text.empty(), english.empty()) << section << "/" << key; });
}

TEST_P(LanguageFileTest, PrintfArgumentsMatchEnglish) {
  ForEachText(
      [](const std::string& section, const std::string& key, const std::string& text, const std::string& english) {
        PrintfScan mine = ScanPrintf(text), theirs = ScanPrintf(english);
        EXPECT_TRUE(mine.errors.empty()) << section << "/" << key << ": " << text;
        EXPECT_EQ(mine.conversions, theirs.conversions) << section << "/" << key << ": " << text;
        EXPECT_EQ(mine.literalPercents, theirs.literalPercents) << section << "/" << key << ": " << text;
      });
}

// The window formats these with one double (progress, free gigabytes) and one
// string (the product size); any other conversion would read a missing argument.
TEST_P(LanguageFileTest, TemplatesTakeTheArgumentsTheWindowPasses) {
  struct Template {
    const char* key;
    std::set<std::string> allowed;
    size_t min, max;
  };
  const Template templates[] = {
      {"install_label", {"%0.f", "%.0f", "%.1f", "%f"}, 1, 1},
      {"space_free", {"%.1f", "%.2f", "%f"}, 1, 1},
      {"space_need", {"%s"}, 0, 1},
  };
  for (const auto& t : templates) {
    std::string text;
    for (const auto& [key, value] : file_.sections["install_page"])
      if (key == t.key) text = value;
    PrintfScan scan = ScanPrintf(text);
    EXPECT_GE(scan.conversions.size(), t.min) << t.key;
    EXPECT_LE(scan.conversions.size(), t.max) << t.key;
    for (const auto& c : scan.conversions) EXPECT_TRUE(t.allowed.count(c)) << t.key << ": " << c;
  }
}

TEST_P(LanguageFileTest, NoMarkerIsLeft) {
  ForEachText([](const std::string& section, const std::string& key, const std::string& text, const std::string&) {
    EXPECT_EQ(text.find("#@!"), std::string::npos) << section << "/" << key << ": " << text;
  });
}

TEST_P(LanguageFileTest, ProductNamesAndThemeColourStandWhereEnglishHasThem) {
  ForEachText(
      [](const std::string& section, const std::string& key, const std::string& text, const std::string& english) {
        for (const char* value : PRODUCT_VALUES)
          EXPECT_EQ(CountOccurrences(text, value), CountOccurrences(english, value))
              << section << "/" << key << ": " << value;
      });
}

TEST_P(LanguageFileTest, InlineTagsAreKnownBalancedAndAsInEnglish) {
  ForEachText([](const std::string& section, const std::string& key, const std::string& text,
                 const std::string& english) {
    TagScan scan = ScanTags(text);
    EXPECT_TRUE(scan.errors.empty()) << section << "/" << key << ": " << (scan.errors.empty() ? "" : scan.errors[0]);
    // The order may follow the language's word order; the set of tags may not change.
    EXPECT_EQ(SortedTags(text), SortedTags(english)) << section << "/" << key << ": " << text;
  });
}

// The slideshow draws captions itself and only understands one "{n}".
TEST_P(LanguageFileTest, SlideCaptionsArePlainText) {
  int captions = 0;
  for (const auto& [key, text] : file_.sections["install_page"]) {
    if (key.rfind("anima_text_", 0) != 0) continue;
    ++captions;
    EXPECT_FALSE(text.empty()) << key;
    auto tags = ScanTags(text).tags;
    EXPECT_LE(tags.size(), 1u) << key;
    if (!tags.empty()) { EXPECT_EQ(tags[0], "{n}") << key; }
    EXPECT_EQ(text.find('{'), text.find("{n}")) << key;
  }
  EXPECT_EQ(captions, 5);
}

// The sample size, the filled free space and progress write numbers the way the
// language does: one decimal separator, the one the window formats with.
TEST_P(LanguageFileTest, NumbersUseTheLanguagesDecimalSeparator) {
  char separator = DecimalSeparatorOf(LanguageIndex(GetParam()));
  char other = separator == ',' ? '.' : ',';
  const std::regex wrong(std::string("[0-9][") + other + "][0-9]");
  for (const auto& [key, text] : file_.sections["install_page"]) {
    if (key != "space_need" && key != "space_free" && key != "install_label") continue;
    std::string shown = FormatNumberTemplate(text, 12.5, separator);
    EXPECT_FALSE(std::regex_search(shown, wrong)) << key << ": " << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageFileTest, ::testing::ValuesIn(LANGUAGE_NAMES),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(LanguageFiles, LoaderRejectsMalformedFiles) {
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    const char* xml;
  };
  const Case cases[] = {
      {"not_xml", "<VerticalLayout><VerticalLayout name=\"language_x\">"},
      {"wrong_root", "<Window><VerticalLayout name=\"language_x\"/></Window>"},
      {"two_inner", "<VerticalLayout><VerticalLayout/><VerticalLayout/></VerticalLayout>"},
      {"unnamed_section", "<VerticalLayout><VerticalLayout><VerticalLayout/></VerticalLayout></VerticalLayout>"},
      {"duplicate_section",
       "<VerticalLayout><VerticalLayout><VerticalLayout name=\"install_page\"/>"
       "<VerticalLayout name=\"install_page\"/></VerticalLayout></VerticalLayout>"},
      {"unnamed_label",
       "<VerticalLayout><VerticalLayout><VerticalLayout name=\"install_page\"><Label text=\"x\"/>"
       "</VerticalLayout></VerticalLayout></VerticalLayout>"},
  };
  for (const auto& c : cases) EXPECT_FALSE(LoadLanguageFile(dir.Write(c.name, c.xml).string()).loaded) << c.name;
  EXPECT_FALSE(LoadLanguageFile((dir / "missing.xml").string()).loaded);

  LanguageFile good =
      LoadLanguageFile(dir.Write("good",
                                 "<VerticalLayout><VerticalLayout name=\"language_x\">"
                                 "<VerticalLayout name=\"message_page\"><Label name=\"YesText\" text=\"Ja\"/>"
                                 "<Label name=\"NoText\"/></VerticalLayout></VerticalLayout></VerticalLayout>")
                           .string());
  ASSERT_TRUE(good.loaded) << good.error;
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(good.sections["message_page"], (std::vector<Entry>{{"YesText", "Ja"}, {"NoText", ""}}));
}

// A paragraph takes its direction from its first letter: a right-to-left text that
// starts with the Latin product name runs left to right and puts its final
// punctuation at the wrong end.
TEST(LanguageFiles, RightToLeftTextsStartWithALetterOfTheirScript) {
  LanguageFile arabic = LoadLanguageFile(LanguagePath("arabic"));
  ASSERT_TRUE(arabic.loaded) << arabic.error;
  for (const auto& [section, entries] : arabic.sections) {
    for (const auto& [key, text] : entries) {
      std::string plain;  // the text without its tags
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
          plain += text[i];
          continue;
        }
        i = text.find('}', i);
        if (i == std::string::npos) break;
      }
      size_t first = 0;
      while (first < plain.size() && static_cast<unsigned char>(plain[first]) < 0x80 &&
             !std::isalpha(static_cast<unsigned char>(plain[first])))
        ++first;
      if (first == plain.size()) continue;
      // U+0600..U+07FF (Arabic and its supplements) are two-byte sequences led by 0xD8..0xDF.
      unsigned char lead = static_cast<unsigned char>(plain[first]);
      EXPECT_TRUE(lead >= 0xD8 && lead <= 0xDF) << section << "/" << key << ": " << text;
    }
  }
}

}  // namespace
