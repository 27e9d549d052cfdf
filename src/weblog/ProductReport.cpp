#include "weblog/ProductReport.h"

#include <memory>

namespace weblog {

Json::Value ParseFunnelDocument(const std::string& document) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value input;
  std::string errors;
  // Empty text fails to parse and "[1]" parses to an array; both end as an empty object, because
  // isMember below must not be called on an array or a number.
  if (!reader->parse(document.data(), document.data() + document.size(), &input, &errors) || !input.isObject())
    return Json::Value(Json::objectValue);
  return input;
}

Json::Value BuildProductReport(const Json::Value& input, const ReportValues& values) {
  auto from = [&input](const char* key, const Json::Value& fallback) {
    return input.isMember(key) ? input[key] : fallback;
  };
  const Json::Value empty("");
  const Json::Value zero(0);
  const Json::Value null;

  Json::Value report(Json::objectValue);
  Json::Value& common = report["common"];
  common["uid"] = values.volumeUid;
  common["session_id"] = values.sessionId;
  common["pid"] = from("pid", zero);
  common["brand"] = from("brand", empty);
  common["model"] = from("model", empty);
  common["channel"] = from("channel", empty);
  common["is_new"] = from("is_new", zero);
  common["mac"] = "";
  common["os"] = values.osFamily;
  common["os_version"] = values.osVersion;
  common["product"] = from("product", empty);
  common["product_version"] = from("product_version", empty);
  common["email"] = from("email", empty);
  common["phone"] = from("phone", empty);
  common["is_vip"] = from("is_vip", null);
  common["is_login"] = from("is_login", null);
  common["user_id"] = from("user_id", null);
  common["cross_end_id"] = from("cross_end_id", null);
  common["source_type"] = from("source_type", null);
  common["rnclid"] = from("rnclid", null);
  common["tools_version"] = from("tools_version", empty);
  common["tools_lang"] = from("tools_lang", empty);
  common["kit_type"] = from("kit_type", empty);

  if (input.isMember("entry")) report["start"]["entry"] = input["entry"];
  report["actions"] = from("actions", null);

  if (input.isMember("monitor_type")) {
    Json::Value& monitor = report["monitor"];
    monitor["monitor_type"] = from("monitor_type", empty);
    monitor["guid"] = from("monitor_guid", empty);
    Json::Value& param = monitor["param"];
    param["start_time"] = from("monitor_start_time", Json::Value(Json::Int64(0)));
    param["error_time"] = from("monitor_error_time", Json::Value(Json::Int64(0)));
    param["line_id"] = from("monitor_line_id", zero);
    param["error_code"] = from("monitor_error_code", empty);
    param["total_memory"] = from("monitor_total_memory", empty);
    param["remain_memory"] = from("monitor_remain_memory", empty);
    param["ext"]["parent_pid"] = from("monitor_main_pid", zero);
    param["ext"]["pid"] = from("monitor_sub_pid", zero);
    param["ext"]["ext_others"] = from("monitor_ext1", empty);
    param["user_ext"] = from("monitor_user_ext", empty);
  }
  report["ts"] = Json::Int64(values.timestampMs);
  return report;
}

}  // namespace weblog
