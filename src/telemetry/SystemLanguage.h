#pragma once
// The name of the user's interface language for analytics, "Language_Country"
// ("English_United States", "Chinese_PRC"), taken from the locale variables
// LC_ALL, LC_MESSAGES and LANG (the first one set wins).
#include <string>

std::string GetSystemLanguageName();
// The same for a given locale text such as "zh_HK.UTF-8"; "Unknown" when the
// locale is not in the table.
std::string SystemLanguageNameOf(const std::string& locale);
