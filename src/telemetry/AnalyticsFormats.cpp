/*
 * Builds the texts of the analytics events and keeps a small JSON record between runs. The GA4
 * side encodes each variable value and joins the pieces into one query; both funnel builders start
 * from the fields of Common and add an "actions" object. CheckNewDay and RecordToolsVersion share
 * one file: each reads the whole document, changes only its own keys and writes it back, so
 * neither loses what the other stored.
 */
#include "telemetry/AnalyticsFormats.h"

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/Clock.h"
#include "platform/SafeFile.h"

namespace analytics {
namespace {

constexpr const char* GALOG_FILE = "galog.json";

Json::Value Common(const FunnelValues& values, bool bKit) {
  Json::Value doc(Json::objectValue);
  doc["is_new"] = values.isNew ? 1 : 0;
  doc["brand"] = "PC";
  doc["model"] = "PC";
  doc["product"] = values.productName;
  doc["product_version"] = values.productVersion;
  doc["email"] = "";
  doc["phone"] = "";
  doc["cross_end_id"] = values.clickId;
  doc["rnclid"] = values.clickId;
  doc["source_type"] = "downloader";
  doc["tools_version"] = values.toolsVersion;
  doc["tools_lang"] = values.toolsLang;
  // bKit takes precedence: it gives 2 whatever the telemetry flag says, and only without it does
  // the flag choose between 1 and 0.
  doc["kit_type"] = bKit ? 2 : (values.telemetryFlag ? 1 : 0);
  doc["pid"] = values.mainPid;
  return doc;
}

// Far more than the few numbers and the version the file holds.
constexpr size_t GALOG_MAX_BYTES = 64 * 1024;

// A file that is missing, unreadable, a link, too large or not a JSON object reads as
// an empty object.
Json::Value ReadGalog(const std::filesystem::path& file, bool& exists) {
  Json::Value doc(Json::objectValue);
  auto text = platform::ReadSmallFile(file, GALOG_MAX_BYTES);
  // Tells whether text was read, not whether it was valid: a damaged file gives true with an empty
  // object, and the callers' key checks then fail as they would for a new file.
  exists = text.has_value();
  if (!text) return doc;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  // Parsing goes into a separate value, so a half-parsed document never reaches the caller. An
  // array or a plain number is refused because callers access the result by key.
  if (reader->parse(text->data(), text->data() + text->size(), &parsed, &errors) && parsed.isObject()) doc = parsed;
  return doc;
}

void WriteGalog(const std::filesystem::path& file, const Json::Value& doc) {
  // Never through a link planted under the name. A file that cannot be written is
  // ignored: the next run simply counts as new.
  platform::WriteFileNoFollow(file, doc.toStyledString());
}

// The type is tested before asInt, which throws for values it cannot convert. A number stored as
// text counts as different.
bool SameInt(const Json::Value& doc, const char* key, int value) {
  return doc.isMember(key) && doc[key].isInt() && doc[key].asInt() == value;
}

}  // namespace

std::string EncodeQueryValue(const std::string& value) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // "%" must be among these: a literal "%26" becomes "%2526" and stays text instead of turning
    // into "&". For "&" (0x26) the two halves 2 and 6 give "%26".
    if (c == '&' || c == '=' || c == '+' || c == '#' || c == '%') {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string BuildCustomDimensions(const DimensionValues& v) {
  const auto e = EncodeQueryValue;
  // The last dimension is inverted: a set telemetry flag is sent as "0", a cleared one as "1".
  return "&ep.cd1=" + e(v.toolsVersion) + "&ep.cd2=" + e(v.channelType) + "&ep.cd3=" + e(v.channelName) +
         "&ep.cd4=" + e(v.productName) + "&ep.cd5=" + e(v.uiCountry) + "&ep.cd6=" + e(v.uiLanguage) +
         "&ep.cd7=" + e(v.osText) + "&ep.cd8=" + (v.telemetryFlag ? "0" : "1");
}

std::string BuildGA4Query(const std::string& measurementId, const std::string& toolsVersion,
                          const std::string& category, const std::string& action, const std::string& label,
                          const std::string& customDimensions) {
  const auto e = EncodeQueryValue;
  // customDimensions is appended as it stands, since BuildCustomDimensions has encoded its values;
  // a second pass would also turn its separating "&" into "%26". The action is sent twice, as a
  // parameter and as the event name.
  return "&tid=" + e(measurementId) + "&ep.qm_productname=Downloader&ep.qm_productversion=" + e(toolsVersion) +
         "&ep.qm_category=" + e(category) + "&ep.qm_action=" + e(action) + "&ep.qm_label=" + e(label) +
         "&en=" + e(action) + customDimensions;
}

std::string BuildFunnelDocument(const FunnelValues& values, const std::string& eventType,
                                const std::string& coreFuncName, int funcStep, const std::string& category,
                                const std::string& action, const std::string& label, bool bKit) {
  Json::Value doc = Common(values, bKit);
  Json::Value& actions = doc["actions"];
  actions["event_category"] = category;
  actions["event_action"] = action;
  actions["event_label"] = label;
  // The step goes with the function name: when the name is empty, funcStep is dropped too.
  if (!coreFuncName.empty()) {
    actions["core_func_name"] = coreFuncName;
    actions["func_step"] = funcStep;
  }
  actions["event_type"] = eventType.empty() ? std::string("event") : eventType;
  return doc.toStyledString();
}

std::string BuildFunnelExDocument(const FunnelValues& values, const std::string& category, const std::string& action,
                                  const std::map<std::string, std::string>& extra, bool bKit) {
  Json::Value doc = Common(values, bKit);
  Json::Value& actions = doc["actions"];
  actions["event_type"] = "event";
  actions["event_category"] = category;
  actions["event_action"] = action;
  // Applied last, so an extra entry with the key "event_action", for example, replaces the value
  // set above.
  for (const auto& [key, value] : extra)
    if (!key.empty()) actions[key] = value;
  return doc.toStyledString();
}

// Asking also records the date: the first call of a day returns true and the next one false, so a
// caller that needs the answer twice must keep it. Any difference counts, including a clock set
// back. If the write fails, the next call returns true again.
bool CheckNewDay(const std::filesystem::path& workFolder) {
  if (workFolder.empty()) return true;
  const std::filesystem::path file = workFolder / GALOG_FILE;
  const platform::LocalTime today = platform::LocalNow();
  bool exists = false;
  Json::Value doc = ReadGalog(file, exists);
  if (exists && SameInt(doc, "year", today.year) && SameInt(doc, "month", today.month) &&
      SameInt(doc, "day", today.day))
    return false;
  doc["year"] = today.year;
  doc["month"] = today.month;
  doc["day"] = today.day;
  WriteGalog(file, doc);
  return true;
}

void RecordToolsVersion(const std::filesystem::path& workFolder, const std::string& version) {
  if (workFolder.empty()) return;
  const std::filesystem::path file = workFolder / GALOG_FILE;
  bool exists = false;
  Json::Value doc = ReadGalog(file, exists);
  // An unchanged version causes no write. A file first created here holds no date, so CheckNewDay
  // still sees a new day.
  if (exists && doc.isMember("version") && doc["version"].isString() && doc["version"].asString() == version) return;
  doc["version"] = version;
  WriteGalog(file, doc);
}

std::string ClickIdFromFileName(const std::string& fileName) {
  const auto underscore = fileName.rfind('_');
  const auto dot = fileName.rfind('.');
  // A last dot before the last underscore, as in "a.b_c", leaves no text between them. For
  // "Setup_ab12cd.exe" the positions are 5 and 12, which gives 6 characters from index 6.
  if (underscore == std::string::npos || dot == std::string::npos || dot < underscore) return {};
  return fileName.substr(underscore + 1, dot - underscore - 1);
}

void SplitLanguageName(const std::string& name, std::string& language, std::string& country) {
  // Splits at the first "_", so further ones stay in the country. An empty half stays empty:
  // "English_" gives the country "" and not "Unknown".
  const auto pos = name.find('_');
  if (pos == std::string::npos) {
    language = country = "Unknown";
    return;
  }
  language = name.substr(0, pos);
  country = name.substr(pos + 1);
}

}  // namespace analytics
