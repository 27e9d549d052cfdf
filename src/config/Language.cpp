#include "config/Language.h"

#include <tinyxml2.h>

#include <cctype>
#include <mutex>
#include <set>

#include "platform/LocalSettings.h"
#include "platform/Logging.h"
#include "platform/SettingsStore.h"
#include "platform/SkinArchive.h"
#include "platform/Strings.h"
#include "platform/UiLanguage.h"

namespace language {
namespace {

// The position of a row is the language index used everywhere else: ENGLISH, CHINESE_SIMPLIFIED
// and ARABIC, the identifier switches and LicencePanelHeight rely on this order, so a new row or a
// reordering must be carried through to them. A row left out of the initializer would hold null
// pointers, which Column would then turn into a std::string, and that is undefined.
const LanguageRow ROWS[LANGUAGE_COUNT] = {
    {" English", "language_english.xml", "license_english", "product_url_english", "en", "en", "en_US", "en", "English",
     "Microsoft YaHei"},
    {" 日本語", "language_japanese.xml", "license_japanese", "product_url_japanese", "ja", "ja", "ja_JP", "ja",
     "Japanese", "Meiryo UI"},
    {" 简体中文", "language_chinese.xml", "license_chinese", "product_url_chinesesimp", "zhcn", "zhcn", "zh_CN",
     "zh-cn", "Chinese", "Microsoft YaHei"},
    {" Español", "language_spanish.xml", "license_spanish", "product_url_spanish", "es", "es", "es_ES", "es", "Spanish",
     "Times New Roman"},
    {" Deutsch", "language_german.xml", "license_german", "product_url_german", "de", "de", "de_DE", "de", "German",
     "Times New Roman"},
    {" Français", "language_french.xml", "license_french", "product_url_french", "fr", "fr", "fr_FR", "fr", "French",
     "Times New Roman"},
    {" Русский", "language_russian.xml", "license_russian", "product_url_russian", "ru", "ru", "ru_RU", "ru", "Russian",
     "Times New Roman"},
    {" Português", "language_portuguese.xml", "license_portuguese", "product_url_portuguese", "pt", "pt", "pt_BR", "pt",
     "Portuguese", "Times New Roman"},
    {" العربية", "language_arabic.xml", "license_arabic", "product_url_arabic", "ar", "ar", "en_US", "ar", "Arabic",
     "Times New Roman"},
    {" Italiano", "language_italiano.xml", "license_italiano", "product_url_italiano", "it", "it", "en_US", "it",
     "Italiano", "Times New Roman"},
    {" 繁體中文", "language_chinesetrad.xml", "license_chinesetrad", "product_url_chinesetrad", "zhtw", "zhtw", "zh_TW",
     "zh-tw", "ChineseTrad", "Microsoft YaHei"},
    {" 한국어", "language_korean.xml", "license_korean", "product_url_korean", "ko", "ko", "en_US", "ko", "Korean",
     "batang"},
    {" Nederlands", "language_nederland.xml", "license_nederlands", "product_url_nederlands", "nl", "nl", "en_US", "nl",
     "Nederlands", "Microsoft YaHei"},
    {" Bahasa Indonesia", "language_indonesian.xml", "license_indonesian", "product_url_indonesian", "id", "id",
     "en_US", "id", "Indonesian", "Microsoft YaHei"},
    {" Türkçe", "language_turkish.xml", "license_turkish", "product_url_turkish", "tr", "tr", "en_US", "tr", "Turkish",
     "Microsoft YaHei"},
    {" हिंदी", "language_hindi.xml", "license_hindi", "product_url_hindi", "hi", "hi", "en_US", "hi", "Hindi",
     "Microsoft YaHei"},
    {" ภาษาไทย", "language_thai.xml", "license_thai", "product_url_thai", "th", "th", "en_US", "th", "Thai",
     "Microsoft YaHei"},
    {" Bahasa Melayu", "language_malay.xml", "license_malay", "product_url_malay", "my", "my", "en_US", "my", "Malay",
     "Microsoft YaHei"},
    {" Svenska", "language_swedish.xml", "license_swedish", "product_url_swedish", "se", "se", "en_US", "se", "Swedish",
     "Microsoft YaHei"},
    {" Čeština", "language_czech.xml", "license_czech", "product_url_czech", "cz", "cz", "en_US", "cz", "Czech",
     "Microsoft YaHei"},
};

// The column is a pointer to member, so one bounds check in Row serves all the single-column
// getters. An index outside the table gives the fallback instead of reading past the array.
std::string Column(int index, const char* LanguageRow::*column, const char* fallback) {
  const LanguageRow* row = Row(index);
  return row ? row->*column : fallback;
}

// Guards both g_reader and g_invalidLogged; hold it for any access to either.
std::mutex g_readerMutex;
FileReader g_reader;

// Files already found to hold invalid UTF-8, so each is logged once.
std::set<std::string> g_invalidLogged;

// The file's text, made valid UTF-8: a broken sequence reaches the text renderer as
// U+FFFD instead of as bytes it warns about.
std::optional<std::string> ReadLanguageFile(const std::string& path) {
  FileReader reader;
  {
    // The reader is copied under the lock and called after the lock is released. File reading
    // therefore does not block other threads here, and a reader that itself calls
    // SetLanguageFileReader does not deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_readerMutex);
    reader = g_reader;
  }
  // An empty std::function tests false, which selects the skin archive.
  std::optional<std::string> bytes = reader ? reader(path) : platform::SkinArchive::Instance().ReadFile(path);
  if (!bytes) return bytes;
  bool replaced = false;
  std::string text = platform::ValidUtf8(*bytes, &replaced);
  if (replaced) {
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(g_readerMutex);
      // insert reports true only for a path not yet in the set, so of several threads reading the
      // same broken file just one logs it. The set is keyed by path alone and is not cleared when
      // the reader changes.
      first = g_invalidLogged.insert(path).second;
    }
    if (first) LOG(INFO) << " language file holds invalid UTF-8, shown as U+FFFD: " << path;
  }
  return text;
}

// The first element named `name` in document order (as the toolkit finds controls).
const tinyxml2::XMLElement* FindNamed(const tinyxml2::XMLElement* e, const std::string& name) {
  // Walks the element and its following siblings, going into each one's children before moving on.
  // If the first sibling has no matching name but contains a match, that inner element wins over a
  // later sibling of the same name. A null start, such as a container without children, ends the
  // loop at once and gives nullptr.
  for (; e; e = e->NextSiblingElement()) {
    const char* n = e->Attribute("name");
    if (n && name == n) return e;
    if (const tinyxml2::XMLElement* inner = FindNamed(e->FirstChildElement(), name)) return inner;
  }
  return nullptr;
}

// Keeps a file that cannot be used apart from a file that merely lacks the text, because
// GetLanguageText falls back to English only for the latter.
enum class Lookup { FOUND, NO_FILE, NO_SECTION, NO_KEY };

// Writes to text only when it returns FOUND; on the other results the caller's string stays as it
// was. A file that does not parse counts as NO_FILE.
Lookup FindText(const std::string& section, const std::string& key, int index, std::string& text) {
  const std::string path = LanguageFilePath(index);
  std::optional<std::string> bytes = path.empty() ? std::nullopt : ReadLanguageFile(path);
  if (!bytes) return Lookup::NO_FILE;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(bytes->data(), bytes->size()) != tinyxml2::XML_SUCCESS) {
    LOG(INFO) << " language file is not XML: " << path;
    return Lookup::NO_FILE;
  }
  const tinyxml2::XMLElement* container = FindNamed(doc.RootElement(), section);
  if (!container) return Lookup::NO_SECTION;
  // The search starts at the container's children, so the container cannot match its own key, but
  // it goes to any depth below. LoadLanguageSection looks at direct children only.
  const tinyxml2::XMLElement* label = FindNamed(container->FirstChildElement(), key);
  if (!label) return Lookup::NO_KEY;
  const char* t = label->Attribute("text");
  // A label without a text attribute is still FOUND, with an empty text, so it does not bring in
  // the English one.
  text = t ? t : "";
  return Lookup::FOUND;
}

}  // namespace

const LanguageRow* Row(int index) { return index >= 0 && index < LANGUAGE_COUNT ? &ROWS[index] : nullptr; }

std::string GetLanguageCode(int index) { return Column(index, &LanguageRow::analyticsCode, "en"); }
std::string ProductLanguageValue(int index) { return Column(index, &LanguageRow::productLanguage, "en"); }
std::string LocaleValue(int index) { return Column(index, &LanguageRow::locale, "en_US"); }
std::string TextLanguageTag(int index) {
  std::string tag = LocaleValue(index);
  for (char& c : tag) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tag;
}
std::string SystemLocaleName(int index) {
  static const char* const NAMES[LANGUAGE_COUNT] = {
      "en_US", "ja_JP", "zh_CN", "es_ES", "de_DE", "fr_FR", "ru_RU", "pt_BR", "ar_EG", "it_IT",
      "zh_TW", "ko_KR", "nl_NL", "id_ID", "tr_TR", "hi_IN", "th_TH", "ms_MY", "sv_SE", "cs_CZ",
  };
  return Row(index) ? NAMES[index] : "en_US";
}
std::string LanguageEventName(int index) { return Column(index, &LanguageRow::eventName, "English"); }
std::string SlideshowFontName(int index) { return Column(index, &LanguageRow::slideshowFont, "Microsoft YaHei"); }
std::string LicenceControlName(int index) { return Column(index, &LanguageRow::licenceControl, ""); }
std::string ProductPageKey(int index) { return Column(index, &LanguageRow::productPageKey, ""); }

// An empty path marks an index outside the table; callers test for it before reading, so no reader
// is asked for an empty name.
std::string LanguageFilePath(int index) {
  const LanguageRow* row = Row(index);
  return row ? std::string("language/") + row->file : std::string();
}

std::string InstallerLanguageCode(int index, int downloaderId) {
  // Index 1 is settled here, before the table's installerCode is consulted. Id 120 gives "jp",
  // while 121, which is not in the list, gives "ja".
  if (index == 1) {
    switch (downloaderId) {
      case 117:
      case 118:
      case 119:
      case 120:
      case 122:
      case 123:
      case 124:
      case 125: return "jp";
      default: return "ja";
    }
  }
  return Column(index, &LanguageRow::installerCode, "en");
}

namespace {
int LanguageOfExactIdentifier(int id) {
  switch (id) {
    case 1041: return 1;
    case 2052:
    case 4100: return 2;
    case 1034:
    case 2058:
    case 3082:
    case 4106:
    case 5130:
    case 6154:
    case 7178:
    case 8202:
    case 9226:
    case 10250:
    case 11274:
    case 12298:
    case 13322:
    case 14346:
    case 15370:
    case 16394:
    case 17418:
    case 18442:
    case 19466:
    case 20490: return 3;
    case 1031:
    case 2055:
    case 3079:
    case 4103:
    case 5127: return 4;
    case 1036:
    case 2060:
    case 3084:
    case 4108:
    case 5132: return 5;
    case 1049: return 6;
    case 1046:
    case 2070: return 7;
    case 1025: return 8;
    case 1040:
    case 2064: return 9;
    case 1028:
    case 3076:
    case 5124:
    case 31748: return 10;
    case 1042:
    case 2066: return 11;
    case 1043:
    case 2067: return 12;
    case 1057: return 13;
    case 1055: return 14;
    case 1081: return 15;
    case 1054: return 16;
    case 1086:
    case 2110: return 17;
    case 1053:
    case 2077: return 18;
    case 1029: return 19;
    default: return -1;
  }
}

// The primary language (the low ten bits of an identifier) of each entry.
int LanguageOfPrimary(int primary) {
  // Expects the region bits to be masked off already. For example 3073 (0xC01) masked with 0x3ff
  // leaves 0x01 and gives 8.
  switch (primary) {
    case 0x01: return 8;   // Arabic
    case 0x05: return 19;  // Czech
    case 0x07: return 4;   // German
    case 0x09: return 0;   // English
    case 0x0a: return 3;   // Spanish
    case 0x0c: return 5;   // French
    case 0x10: return 9;   // Italian
    case 0x11: return 1;   // Japanese
    case 0x12: return 11;  // Korean
    case 0x13: return 12;  // Dutch
    case 0x16: return 7;   // Portuguese
    case 0x19: return 6;   // Russian
    case 0x1d: return 18;  // Swedish
    case 0x1e: return 16;  // Thai
    case 0x1f: return 14;  // Turkish
    case 0x21: return 13;  // Indonesian
    case 0x39: return 15;  // Hindi
    case 0x3e: return 17;  // Malay
    default: return 0;
  }
}
}  // namespace

int DetectDefaultLanguage(int id) {
  if (const int exact = LanguageOfExactIdentifier(id); exact >= 0) return exact;
  // Another region of a language that has an entry (Arabic of Egypt, of the Emirates,
  // of Morocco...) takes that entry. Chinese of a region the table does not list
  // writes the simplified script (Malaysia, and the bare language).
  const int primary = id & 0x3ff;
  return primary == 0x04 ? CHINESE_SIMPLIFIED : LanguageOfPrimary(primary);
}

namespace {
// Whether an identifier stands for one of the wizard's languages (English included),
// as opposed to a language that only falls back to English.
bool IsWizardLanguage(int id) {
  if (LanguageOfExactIdentifier(id) >= 0) return true;
  const int primary = id & 0x3ff;
  return primary == 0x04 || primary == 0x09 || LanguageOfPrimary(primary) != ENGLISH;
}
}  // namespace

int DetectDefaultLanguage() {
  // The desktop's own programs take the first language of the user's list that they
  // have; the wizard does the same with its twenty.
  for (const std::string& locale : platform::PreferredLocales()) {
    const int id = platform::LanguageIdentifierOfLocale(locale);
    if (IsWizardLanguage(id)) return DetectDefaultLanguage(id);
  }
  return DetectDefaultLanguage(platform::UserDefaultUILanguage());
}

// The site matters for index 2 only: site 54 gives 170 + 1900 = 2070, a site outside the list 170
// + 1095 = 1265. All twenty indexes have a case, so the default height serves only an index
// outside the table.
int LicencePanelHeight(int index, int siteId) {
  int height;
  switch (index) {
    case 0:
    case 13:
    case 14:
    case 15: height = 1370; break;
    case 1: height = 1320; break;
    case 2:
      height = (siteId == 54 || siteId == 93 || siteId == 118 || siteId == 127 || siteId == 133 || siteId == 290)
                   ? 1900
                   : 1095;
      break;
    case 3: height = 1440; break;
    case 4:
    case 12: height = 1485; break;
    case 5:
    case 17:
    case 18:
    case 19: height = 1410; break;
    case 6: height = 1445; break;
    case 7: height = 1295; break;
    case 8: height = 1195; break;
    case 9: height = 1345; break;
    case 10: height = 1095; break;
    case 11:
    case 16: height = 1175; break;
    default: height = 1765; break;
  }
  return 170 + height;
}

void SetLanguageFileReader(FileReader reader) {
  std::lock_guard<std::mutex> lock(g_readerMutex);
  // Passing an empty function goes back to the skin archive. A read that has already copied the
  // previous reader finishes with that one.
  g_reader = std::move(reader);
}

bool HasLanguageFile(int index) {
  const std::string path = LanguageFilePath(index);
  // Reads the whole file to find out, and does not parse it, so true does not promise that its
  // texts can be loaded.
  return !path.empty() && ReadLanguageFile(path).has_value();
}

std::optional<SectionTexts> LoadLanguageSection(int index, const std::string& section) {
  const std::string path = LanguageFilePath(index);
  std::optional<std::string> bytes = path.empty() ? std::nullopt : ReadLanguageFile(path);
  if (!bytes) {
    // An index outside the table has no path, so the number itself is logged.
    LOG(INFO) << " language file not found: " << (path.empty() ? std::to_string(index) : path);
    return std::nullopt;
  }
  tinyxml2::XMLDocument doc;
  if (doc.Parse(bytes->data(), bytes->size()) != tinyxml2::XML_SUCCESS) {
    LOG(INFO) << " language file is not XML: " << path;
    return std::nullopt;
  }
  const tinyxml2::XMLElement* container = FindNamed(doc.RootElement(), section);
  if (!container) {
    LOG(INFO) << " language file " << path << " has no section " << section;
    return std::nullopt;
  }
  SectionTexts texts;
  // Takes each direct child element whatever its tag. A missing attribute becomes an empty string
  // and the entry is kept, so positions in the result match the file. A section without children
  // gives an empty list, not nullopt.
  for (const tinyxml2::XMLElement* e = container->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* name = e->Attribute("name");
    const char* text = e->Attribute("text");
    texts.emplace_back(name ? name : "", text ? text : "");
  }
  return texts;
}

std::string GetLanguageText(const std::string& section, const std::string& key, int index) {
  std::string text;
  const Lookup found = FindText(section, key, index, text);
  // With NO_FILE the text has not been touched and is still empty, so both results can return it.
  if (found == Lookup::FOUND || found == Lookup::NO_FILE) return text;
  // English has nothing further to fall back to, so a text it lacks goes straight to the empty
  // result without a log line.
  if (index != ENGLISH) {
    LOG(INFO) << " language file " << LanguageFilePath(index) << " lacks " << section << "/" << key
              << ", English text used";
    if (FindText(section, key, ENGLISH, text) == Lookup::FOUND) return text;
  }
  return {};
}

std::string ProductFamilyKey(int downloaderId) {
  const bool first = downloaderId == 104;
  const platform::IniSection keys = platform::LocalSettingsSection("ProductLanguage");
  const auto it = keys.find(first ? "family_104_key" : "family_113_key");
  // An override that is present but empty is ignored, and the built-in key is used.
  if (it != keys.end() && !it->second.empty()) return it->second;
  // Every id other than 104 takes the second family, so callers are expected to ask only for ids
  // that belong to one of the two.
  return first ? "Software\\Quillmarch\\Studio\\Settings" : "Software\\Quillmarch\\Office\\Settings";
}

bool WriteProductLanguage(int index, int downloaderId, const std::string& softwareName) {
  using platform::Hive;
  using platform::SettingsStore;
  // This family stores just two values: index 2 writes "Chinese" and any other index, 10 included,
  // writes "English".
  if (downloaderId == 104)
    return SettingsStore::WriteString(Hive::CurrentUser, ProductFamilyKey(104), "kCurrentLanguage",
                                      index == CHINESE_SIMPLIFIED ? "Chinese" : "English");
  if (downloaderId == 113 || downloaderId == 114 || downloaderId == 115)
    return SettingsStore::WriteString(Hive::CurrentUser, ProductFamilyKey(downloaderId), "Lang", LocaleValue(index));

  std::string key;
  // The WOW6432Node branch is tried first because on 64-bit Windows both branches exist and a
  // 32-bit installer registers in that one. Only the parent Uninstall key is tested, not the
  // product's own entry. With neither parent present nothing is written and the result is false.
  if (SettingsStore::KeyExists(Hive::LocalMachine,
                               "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"))
    key = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + softwareName + "}_is1";
  else if (SettingsStore::KeyExists(Hive::LocalMachine, "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall"))
    key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + softwareName + "}_is1";
  else return false;
  return SettingsStore::WriteString(Hive::LocalMachine, key, "Inno Setup: Language", ProductLanguageValue(index));
}

}  // namespace language
