#include "install/InstallerRun.h"

#include <cstdio>

namespace install {

std::string InstallerLanguageCode(int languageIndex, int downloaderId) {
  static const char* const CODES[] = {"en",   "ja", "zhcn", "es", "de", "fr", "ru", "pt", "ar", "it",
                                      "zhtw", "ko", "nl",   "id", "tr", "hi", "th", "my", "se", "cz"};
  if (languageIndex < 0 || languageIndex > 19) return "en";
  if (languageIndex == 1) {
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
  return CODES[languageIndex];
}

std::string ProductPageKey(int languageIndex) {
  static const char* const KEYS[] = {
      "product_url_english",    "product_url_japanese",   "product_url_chinesesimp", "product_url_spanish",
      "product_url_german",     "product_url_french",     "product_url_russian",     "product_url_portuguese",
      "product_url_arabic",     "product_url_italiano",   "product_url_chinesetrad", "product_url_korean",
      "product_url_nederlands", "product_url_indonesian", "product_url_turkish",     "product_url_hindi",
      "product_url_thai",       "product_url_malay",      "product_url_swedish",     "product_url_czech"};
  if (languageIndex < 0 || languageIndex > 19) return {};
  return KEYS[languageIndex];
}

std::string InstallLogName(const std::string& productName, const platform::LocalTime& t) {
  std::string name = productName;
  for (char& c : name)
    if (c == '/' || c == '\\' || c == '"') c = '_';
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "_Setup_%.4d%.2d%.2d%.2d%.2d%.2d.log", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return name + stamp;
}

std::string TrackingWord(const std::string& moduleFileName) {
  return moduleFileName.find('_') != std::string::npos ? moduleFileName : "null";
}

bool UnquotableFolder(const std::string& folder) { return folder.find('"') != std::string::npos; }

std::string BuildInstallCommandLine(const std::string& installFolder, const std::string& languageCode,
                                    const std::string& tempPath, const std::string& logName,
                                    const std::string& trackingWord) {
  // The folder goes in quoted with a separator before the closing quote; "/" is the
  // separator here, and a backslash there would escape the quote.
  std::string line = " /VERYSILENT /SP- /NORESTART /DIR=\"" + installFolder + "/\" /LANG=" + languageCode;
  if (!tempPath.empty()) line += " /LOG=\"" + tempPath + logName + "\"";
  line += " /sptrack " + trackingWord;
  return line;
}

}  // namespace install
