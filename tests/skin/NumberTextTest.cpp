// The filler of the one-number templates and the decimal separator of each language.
#include "config/NumberText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

TEST(FormatNumberTemplate, FillsFloatConversionsInTheLanguagesStyle) {
  struct Case {
    const char* pattern;
    double value;
    char separator;
    const char* expected;
  };
  const Case cases[] = {
      {"{f 0}%0.f%%{/f}", 42.4, '.', "{f 0}42%{/f}"},
      {"Space available : %.1fGB", 1234.56, '.', "Space available : 1234.6GB"},
      {"Verfügbar: %.1f\u00a0GB", 12.34, ',', "Verfügbar: 12,3\u00a0GB"},
      {"%%%0.f tamamlandı", 50.0, ',', "%50 tamamlandı"},  // the sign before the number
      {"[%-6.1f|%+.2f|%05.1f]", 2.5, ',', "[2,5   |+2,50|002,5]"},
      {"%f", 1.0, '.', "1.000000"},
      {"%.1f of %.1f", 3.0, '.', "3.0 of 3.0"},  // every conversion gets the one value
      {"", 1.0, ',', ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumberTemplate(c.pattern, c.value, c.separator), c.expected) << c.pattern;
}

// A template from a replaced skin archive must not reach printf with an argument it lacks.
TEST(FormatNumberTemplate, KeepsOtherConversionsAsTextAndBoundsWidths) {
  EXPECT_EQ(FormatNumberTemplate("%s %d %n %x %.1", 1.0), "%s %d %n %x %.1");
  EXPECT_EQ(FormatNumberTemplate("100%", 1.0), "100%");
  EXPECT_EQ(FormatNumberTemplate("%.1lf", 1.0), "%.1lf");
  std::string wide = FormatNumberTemplate("%99999999.99999999f", 1.5);
  EXPECT_LE(wide.size(), 64u);
  EXPECT_EQ(wide.substr(0, 4), "1.50");
}

TEST(DecimalSeparatorOf, CommaForTheLanguagesThatWriteOne) {
  const int commaLanguages[] = {3, 4, 5, 6, 7, 9, 12, 13, 14, 18, 19};
  for (int index = -1; index <= 20; ++index) {
    bool comma = std::find(std::begin(commaLanguages), std::end(commaLanguages), index) != std::end(commaLanguages);
    EXPECT_EQ(DecimalSeparatorOf(index), comma ? ',' : '.') << index;
  }
}

}  // namespace
