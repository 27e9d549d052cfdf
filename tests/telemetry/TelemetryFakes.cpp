#include "TelemetryFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace telemetry_test {
namespace {

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

class CaptureCallback final : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard lock(g_linesMutex);
    g_lines.push_back(data->logMessage()->message());
  }
};

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const auto start = text.find(from);
  if (start == std::string::npos) return "?";
  const auto begin = start + from.size();
  return text.substr(begin, text.find(to, begin) - begin);
}

}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard lock(g_linesMutex);
    g_lines.clear();
  }
  el::Helpers::installLogDispatchCallback<CaptureCallback>("telemetry-test-capture");
}

LogCapture::~LogCapture() { el::Helpers::uninstallLogDispatchCallback<CaptureCallback>("telemetry-test-capture"); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(g_linesMutex);
  return g_lines;
}

size_t LogCapture::CountContaining(const std::string& text) const {
  size_t count = 0;
  for (const auto& line : Lines()) count += line.find(text) != std::string::npos;
  return count;
}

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
