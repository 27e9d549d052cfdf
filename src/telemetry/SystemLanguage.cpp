/*
 * Gets a language identifier from a locale text or the user's settings and turns it into its name.
 */
#include "telemetry/SystemLanguage.h"

#include "platform/UiLanguage.h"

std::string SystemLanguageNameOf(const std::string& locale) {
  return platform::LanguageIdentifierName(platform::LanguageIdentifierOfLocale(locale));
}

std::string GetSystemLanguageName() { return platform::LanguageIdentifierName(platform::UserDefaultUILanguage()); }
