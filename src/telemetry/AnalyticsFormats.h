#pragma once
// What the analytics events look like on the wire: the GA4 query, the funnel
// documents, and "galog.json" in the work folder (first run of the day, last tools
// version seen). Texts are built to their full length; nothing is cut.
#include <filesystem>
#include <map>
#include <string>

namespace analytics {

// Values of the GA4 custom dimensions, read at send time.
struct DimensionValues {
  std::string toolsVersion, channelType, channelName, productName, uiCountry, uiLanguage, osText;
  bool telemetryFlag = false;
};

// A value as it goes into the GA4 query: "&", "=", "+", "#" and "%" become %xx, so
// text from a server can never add a parameter; every other byte stays for the
// encoding pass over the whole query (which leaves %xx escapes as they are).
std::string EncodeQueryValue(const std::string& value);

// "&ep.cd1=" ... "&ep.cd8=" with their (encoded) values.
std::string BuildCustomDimensions(const DimensionValues& values);
// The GA4 query: "&tid=" ... "&en=" (values encoded) followed by the custom-dimension part.
std::string BuildGA4Query(const std::string& measurementId, const std::string& toolsVersion,
                          const std::string& category, const std::string& action, const std::string& label,
                          const std::string& customDimensions);

// Values every funnel document carries.
struct FunnelValues {
  bool isNew = false;
  std::string productName, productVersion, clickId, toolsVersion, toolsLang;
  bool telemetryFlag = false;
  int mainPid = 0;
};

std::string BuildFunnelDocument(const FunnelValues& values, const std::string& eventType,
                                const std::string& coreFuncName, int funcStep, const std::string& category,
                                const std::string& action, const std::string& label, bool bKit);
std::string BuildFunnelExDocument(const FunnelValues& values, const std::string& category, const std::string& action,
                                  const std::map<std::string, std::string>& extra, bool bKit);

// True when today's local date (platform::LocalNow) differs from the one in
// "galog.json", which is then updated. Without a work folder nothing is read or
// written and every run counts as new.
bool CheckNewDay(const std::filesystem::path& workFolder);
// Keeps the tools version in "galog.json" current.
void RecordToolsVersion(const std::filesystem::path& workFolder, const std::string& version);

// "Setup_ab12cd.exe" gives "ab12cd": the text between the last "_" and the last ".".
std::string ClickIdFromFileName(const std::string& fileName);
// "English_United States" gives language "English" and country "United States"; a
// name without "_" gives "Unknown" for both.
void SplitLanguageName(const std::string& name, std::string& language, std::string& country);

}  // namespace analytics
