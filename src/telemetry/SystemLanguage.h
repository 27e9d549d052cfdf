#pragma once
// The name of the user's interface language for analytics, "Language_Country"
// ("English_United States", "Chinese_PRC"), from the Windows language identifier
// of the user's first preferred language (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG).
#include <string>

std::string GetSystemLanguageName();
// The same for a given locale text such as "zh_HK.UTF-8".
std::string SystemLanguageNameOf(const std::string& locale);
