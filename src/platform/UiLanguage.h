#pragma once
// The user's interface language as a Windows language identifier (LANGID): the locale
// variables are mapped to the identifier the same user would have on Windows, so the
// language tables of the wizard and of analytics apply unchanged.
#include <string>
#include <vector>

namespace platform {

// The identifier of a locale text such as "zh_HK.UTF-8" or "sr_RS@latin". "C", "POSIX"
// and an empty text are US English (1033); a language without a country takes its
// usual country; a language not in the table gives 1024 (the default identifier).
int LanguageIdentifierOfLocale(const std::string& locale);

// The user's languages in the order of preference, as gettext reads them: the entries
// of LANGUAGE (a colon-separated list), then the locale of messages (LC_ALL, else
// LC_MESSAGES, else LANG, the first one set). LANGUAGE counts only when that locale is
// not "C" or "POSIX" (nor unset), as for the desktop's own programs. Never empty.
std::vector<std::string> PreferredLocales();

// The identifier of the first preferred locale that has one (a language the table
// lacks gives way to the next); 1024 when none has.
int UserDefaultUILanguage();

// "Language_Country" as the Windows table of identifiers writes it ("English_United
// States", "Chinese_PRC"); an identifier without an entry gives "0x%.4x".
std::string LanguageIdentifierName(int languageId);

}  // namespace platform
