// The checkers must catch the faults the language tests rely on them for.
#include "SkinTextChecks.h"

#include <gtest/gtest.h>

using namespace skincheck;

// The tag count covers opening, closing and standalone tags, strays included: "{f 1}Text{/c}{/f}"
// gives 3 tags and 1 stray close, with no error. The "{{" in the fourth text adds none.
TEST(ScanTags, AcceptsWellFormedTexts) {
  struct Case {
    const char* text;
    int tags;
    int stray;
  };
  const Case cases[] = {
      {"plain text", 0, 0},
      {"{f 1}{c #000000}I've read{/c}{/f} {f 1}{a}{u}{c #8372FF}Link{/c}{/u}{/a}{/f}", 12, 0},
      {"{f 1}Text{/c}{/f}", 3, 1},  // a close with nothing open is dropped by the renderer
      {"line{n}break{p}para {x 12}gap {{literal", 3, 0},
      {"{a https://example.invalid/}x{/a}{c #FF8372FF}y{/c}{b}{i}{s}z{/s}{/i}{/b}", 10, 0},
  };
  for (const auto& c : cases) {
    TagScan scan = ScanTags(c.text);
    EXPECT_TRUE(scan.errors.empty()) << c.text << ": " << (scan.errors.empty() ? "" : scan.errors[0]);
    EXPECT_EQ(static_cast<int>(scan.tags.size()), c.tags) << c.text;
    EXPECT_EQ(scan.strayCloses, c.stray) << c.text;
  }
}

// Each text must yield an error, but which one is not checked. In the crossing text both ranges do
// get closed, so its only error comes from "{/f}" arriving while c is innermost.
TEST(ScanTags, RejectsBrokenTexts) {
  const char* cases[] = {
      "{f 1}never closed",
      "{f 1}{c #000000}crossing{/f}{/c}",
      "{q}unknown{/q}",
      "{f}no font id{/f}",
      "{f x}bad font id{/f}",
      "{c red}named colour{/c}",
      "{c #12345}short colour{/c}",
      "{u 1}argument on underline{/u}",
      "{n }space in break",
      "{f 1 text",
  };
  for (const char* text : cases) EXPECT_FALSE(ScanTags(text).errors.empty()) << text;
}

TEST(ScanPrintf, FindsConversionsAndLiteralPercents) {
  struct Case {
    const char* text;
    std::vector<std::string> conversions;
    int percents;
    bool ok;
  };
  // "trailing %" ends before a conversion letter, and in "%.1q" the scan stops at q, which is not
  // one.
  const Case cases[] = {
      {"no placeholders", {}, 0, true},
      {"{c #8372FF}%0.f%%{/c}", {"%0.f"}, 1, true},
      {"%%%0.f tamamlandı", {"%0.f"}, 1, true},
      {"Space available : %.1fGB", {"%.1f"}, 0, true},
      {"%s and %-5d", {"%s", "%-5d"}, 0, true},
      {"100% done", {"% d"}, 0, true},  // a bare "%" can form a conversion that reads a missing argument
      {"trailing %", {}, 0, false},
      {"%.1q", {}, 0, false},
  };
  for (const auto& c : cases) {
    PrintfScan scan = ScanPrintf(c.text);
    EXPECT_EQ(scan.errors.empty(), c.ok) << c.text;
    // For a text that must fail only the presence of an error matters; its conversions and
    // percents are not compared.
    if (c.ok) {
      EXPECT_EQ(scan.conversions, c.conversions) << c.text;
      EXPECT_EQ(scan.literalPercents, c.percents) << c.text;
    }
  }
}

TEST(IsValidUtf8, TellsGoodFromBadBytes) {
  EXPECT_TRUE(IsValidUtf8("ascii"));
  EXPECT_TRUE(IsValidUtf8("Čeština 简体中文 ภาษาไทย 😀"));
  EXPECT_FALSE(IsValidUtf8("\xC3"));               // truncated
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));           // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));       // surrogate
  // The first E9 announces two more bytes and the string is long enough for them, but t is not a
  // continuation byte, so the check fails there.
  EXPECT_FALSE(IsValidUtf8("Latin-1 \xE9t\xE9"));  // not UTF-8 at all
}
