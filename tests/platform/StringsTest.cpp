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

TEST(StringsTest, SafePathComponentIsAlwaysOneNameInsideItsFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"Quillmarch Notes", "Quillmarch Notes"},
      {"", ""},
      {".", "_"},
      {"..", "_"},
      {"...", "_"},
      {"../../../../tmp/x", ".._.._.._.._tmp_x"},
      {"/etc", "_etc"},
      {"a\\..\\b", "a_.._b"},
      {"v1\n2\t\x7f", "v1_2__"},
      {"say \"hi\"", "say _hi_"},
      {".hidden", ".hidden"},
      {"\xe7\xac\x94\xe8\xae\xb0", "\xe7\xac\x94\xe8\xae\xb0"},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(platform::SafePathComponent(text), safe) << text;
  // Long names are cut, never inside a UTF-8 character.
  EXPECT_EQ(platform::SafePathComponent(std::string(500, 'a')).size(), platform::MAX_PATH_COMPONENT_BYTES);
  EXPECT_EQ(platform::SafePathComponent("ab\xe7\xac\x94", 4), "ab");
}

TEST(StringsTest, ValidUtf8ReplacesEveryBrokenSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xe7\xac\x94\xf0\x9f\x98\x80", "\xe7\xac\x94\xf0\x9f\x98\x80"},  // CJK and an emoji stay
      {"a\x80"
       "b",
       "a\xef\xbf\xbd"
       "b"},                                                                     // stray continuation byte
      {"\xe7\xac", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // cut at the end
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
  };
  for (const auto& [text, valid] : cases) {
    bool replaced = true;
    EXPECT_EQ(platform::ValidUtf8(text, &replaced), valid) << text;
    EXPECT_EQ(replaced, text != valid) << text;
  }
}

}  // namespace
