#include "install/InstallerRun.h"

#include <cstdio>

#include "platform/Strings.h"

namespace install {

std::string InstallLogName(const std::string& productName, const platform::LocalTime& t) {
  const std::string name = platform::SafePathComponent(productName);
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
