// The licence agreements that License.xml includes: one RichEdit per language,
// named as the window looks it up, with well-formed inline formatting.
#include "SkinTextChecks.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

using namespace skincheck;

namespace {

struct Licence {
  const char* control;
  const char* title;
};
const Licence LICENCES[] = {
    {"license_english", "END USER LICENSE AGREEMENT"},
    {"license_chinese", "最终用户许可协议"},
    {"license_chinesetrad", "終端使用者授權合約"},
};

class LicenceFileTest : public ::testing::TestWithParam<Licence> {};

TEST_P(LicenceFileTest, IsOneNamedRichEditWithCleanText) {
  const Licence& licence = GetParam();
  std::string path = std::string(SKIN_SOURCE_DIR) + "/license/" + licence.control + ".xml";
  bool ok = false;
  std::string bytes = ReadFileBytes(path, &ok);
  ASSERT_TRUE(ok) << path;
  EXPECT_TRUE(IsValidUtf8(bytes));

  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(bytes.c_str(), bytes.size()), tinyxml2::XML_SUCCESS) << doc.ErrorStr();
  const tinyxml2::XMLElement* root = doc.RootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->Name(), "RichEdit");
  EXPECT_EQ(root->FirstChildElement(), nullptr);
  ASSERT_NE(root->Attribute("name"), nullptr);
  EXPECT_STREQ(root->Attribute("name"), licence.control);

  std::string text = root->Attribute("text") ? root->Attribute("text") : "";
  ASSERT_GT(text.size(), 2000u);
  // The text is one attribute line: a raw line break would reach the renderer as text.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(licence.title), std::string::npos);
  EXPECT_NE(text.find("Quillmarch Notes"), std::string::npos);
  EXPECT_EQ(text.find("#@!"), std::string::npos);

  TagScan scan = ScanTags(text);
  EXPECT_TRUE(scan.errors.empty()) << (scan.errors.empty() ? "" : scan.errors[0]);
  EXPECT_EQ(scan.strayCloses, 0);
  // Fonts 10 (title), 11 (headings) and 12 (body) of the main window.
  for (const auto& tag : scan.tags) {
    if (tag.rfind("{f ", 0) == 0) { EXPECT_TRUE(tag == "{f 10}" || tag == "{f 11}" || tag == "{f 12}") << tag; }
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedLicences, LicenceFileTest, ::testing::ValuesIn(LICENCES),
                         [](const ::testing::TestParamInfo<Licence>& info) { return std::string(info.param.control); });

}  // namespace
