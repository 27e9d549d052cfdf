/*
 * Turns sent telemetry text back into values a test can compare, parsing JSON bodies and cutting
 * the event names out of GA4 queries.
 */
#include "TelemetryFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace telemetry_test {
namespace {

// A missing opening marker gives "?". With no closing marker, find returns npos, the count stays
// huge and substr clips it to the end of the text.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const auto start = text.find(from);
  if (start == std::string::npos) return "?";
  const auto begin = start + from.size();
  return text.substr(begin, text.find(to, begin) - begin);
}

}  // namespace

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
  return value;
}

std::string Ga4Names(const std::string& query) {
  return Between(query, "&ep.qm_category=", "&") + "/" + Between(query, "&ep.qm_action=", "&") + "/" +
         Between(query, "&ep.qm_label=", "&");
}

}  // namespace telemetry_test
