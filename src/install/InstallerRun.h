#pragma once
// The silent installer's command line and the values it carries.
#include <string>

#include "platform/Clock.h"

namespace install {

// "<product>_Setup_YYYYMMDDhhmmss.log"; characters that would leave the folder or end
// the quoted switch become "_".
std::string InstallLogName(const std::string& productName, const platform::LocalTime& time);
// The executable's own file name when it holds a "_", otherwise "null".
std::string TrackingWord(const std::string& moduleFileName);

// ' /VERYSILENT /SP- /NORESTART /DIR="<folder>/" /LANG=<code>[ /LOG="<temp><log>"] /sptrack <word>'.
// Built without a length limit. tempPath empty: no log switch.
std::string BuildInstallCommandLine(const std::string& installFolder, const std::string& languageCode,
                                    const std::string& tempPath, const std::string& logName,
                                    const std::string& trackingWord);

// A folder that cannot be passed inside the quoted /DIR switch (it holds a quote).
bool UnquotableFolder(const std::string& folder);

}  // namespace install
