#pragma once
// The wizard's twenty languages: the language table (index 0..19 to file, licence,
// codes and names), the choice of the default language from the system, texts of the
// language files in the skin archive, and the language written for the installed
// product. Nothing here needs a window, so the install flow and telemetry use it too.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace language {

inline constexpr int LANGUAGE_COUNT = 20;
inline constexpr int ENGLISH = 0;
inline constexpr int CHINESE_SIMPLIFIED = 2;
inline constexpr int ARABIC = 8;

// Whether the wizard is laid out and written right to left in this language.
inline bool IsRightToLeft(int index) { return index == ARABIC; }

struct LanguageRow {
  const char* listEntry;       // entry of language_combox
  const char* file;            // inside "language/" of the skin archive
  const char* licenceControl;  // rich-edit control holding the licence
  const char* productPageKey;  // configuration label of the product page
  const char* installerCode;   // after " /LANG=" (index 1 may be "jp", see InstallerLanguageCode)
  const char* productLanguage;
  const char* locale;
  const char* analyticsCode;
  const char* eventName;
  const char* slideshowFont;
};

// The row of an index; nullptr outside 0..19.
const LanguageRow* Row(int index);

// Columns with the fallbacks of an index outside 0..19.
std::string GetLanguageCode(int index);                          // analytics code; "en"
std::string InstallerLanguageCode(int index, int downloaderId);  // "en"
std::string ProductLanguageValue(int index);                     // "en"
std::string LocaleValue(int index);                              // "en_US"
std::string TextLanguageTag(int index);                          // "en-us" (readers' voice)
// The language as this system's locales and message catalogues name it, for the
// programs the wizard starts (its folder chooser): "ar_EG", "pt_BR"; "en_US".
std::string SystemLocaleName(int index);
std::string LanguageEventName(int index);   // "English"
std::string SlideshowFontName(int index);   // "Microsoft YaHei"
std::string LanguageFilePath(int index);    // "" (no file)
std::string LicenceControlName(int index);  // ""
std::string ProductPageKey(int index);      // ""

// The language index of a Windows language identifier (every identifier not in the
// table gives 0), and of the user's interface language.
int DetectDefaultLanguage(int languageId);
int DetectDefaultLanguage();

// Fixed height of license_text_layout for a language: 170 plus the licence's height.
int LicencePanelHeight(int index, int siteId);

// Where language files are read from: by default the process's skin archive. The
// window points this at the skin source its layouts come from.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
void SetLanguageFileReader(FileReader reader);

// Whether the language file of `index` is in the archive.
bool HasLanguageFile(int index);

// (name, text) of every Label in the container `section` of the language file of
// `index`, in file order; nullopt when the file or the section is missing.
using SectionTexts = std::vector<std::pair<std::string, std::string>>;
std::optional<SectionTexts> LoadLanguageSection(int index, const std::string& section);

// The text of `key` in `section` of the language file of `index`. A file that lacks
// the key (or the section) gives the English text, with a log line; a missing file,
// or a key that English lacks too, gives "".
std::string GetLanguageText(const std::string& section, const std::string& key, int index);

// Writes the chosen language where the installed product reads it (the settings
// store): a product family's own key for downloader ids 104 and 113 to 115, the
// installer's uninstall key otherwise. True only when a value was written.
bool WriteProductLanguage(int index, int downloaderId, const std::string& softwareName);

// The product families' settings keys under the current user (settings of the build;
// [ProductLanguage] family_104_key / family_113_key of qm_downloader.cfg override them).
std::string ProductFamilyKey(int downloaderId);

}  // namespace language
