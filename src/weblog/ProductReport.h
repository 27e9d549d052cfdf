#pragma once
// The product data report: a funnel document wrapped with the machine's values.
#include <json/json.h>

#include <cstdint>
#include <string>

namespace weblog {

struct ReportValues {
  std::string volumeUid;
  std::string sessionId;
  std::string osVersion;
  // The system family the report names (the kernel's own name, "Linux" here).
  std::string osFamily = "Linux";
  int64_t timestampMs = 0;
};

// A document that does not parse, or is not a JSON object, counts as an empty object.
Json::Value ParseFunnelDocument(const std::string& document);
Json::Value BuildProductReport(const Json::Value& input, const ReportValues& values);

}  // namespace weblog
