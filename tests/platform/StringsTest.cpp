#include "platform/Strings.h"

#include <gtest/gtest.h>

namespace {

TEST(StringsTest, TrimDropsWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},     {" \t\r\n", ""},          {"a", "a"}, {"  a b \r\n", "a b"}, {"\ta\t", "a"},
      {"a  ", "a"}, {"\xc3\xa9 ", "\xc3\xa9"}};
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(platform::Trim(text), trimmed) << '"' << text << '"';
}

TEST(StringsTest, HexEncodeWritesTwoDigitsAByteInEitherCase) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(platform::HexEncode(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(platform::HexEncode(bytes, sizeof bytes, platform::HexCase::UPPER), "000FA5FF");
  EXPECT_EQ(platform::HexEncode(bytes, 0), "");
}

TEST(StringsTest, CdnUrlsByTheirHostMarks) {
  const std::pair<const char*, bool> urls[] = {{"http://cdn.host/a", true},  {"https://dl.example.com/a.exe", true},
                                               {"http://host/dl.x/a", true}, {"http://CDN.host/a", false},
                                               {"http://host/a", false},     {"", false}};
  for (const auto& [url, cdn] : urls) EXPECT_EQ(platform::IsCdnUrl(url), cdn) << url;
}

}  // namespace
