// The skin preview tool finds what a translator or a skin author broke.
#include <gtest/gtest.h>

#include "Preview.h"
#include "UiFixture.h"
#include "support/TempDir.h"

namespace ui_test {
namespace {

class PreviewTest : public UiFixture {};

// Wraps `button` as the text of a label named "install_btn", the same name as the main layout's
// 120x30 button, below a node called "language_" plus `name`. The text goes into the XML
// unescaped, so it must not contain quotes, `<` or `&`.
std::string Language(const std::string& name, const std::string& button) {
  return R"(<VerticalLayout><VerticalLayout name="language_)" + name +
         R"("><VerticalLayout name="install_page"><Label name="install_btn" text=")" + button +
         R"("/></VerticalLayout><VerticalLayout name="message_page"/></VerticalLayout></VerticalLayout>)";
}

TEST_F(PreviewTest, ReportsMissingImagesGlyphsAndOverflowPerLanguage) {
  auto src = std::make_shared<ui::MemorySkinSource>();
  src->Add("Main.xml", R"(<Window size="200,80"><Font id="0" name="DejaVu Sans" size="14"/><VerticalLayout>
    <TabLayout name="pages" height="40">
      <Button name="install_btn" width="120" height="30" text="Install"/>
      <Control name="second_page" bkimage="skin/gone.png"/>
    </TabLayout>
    <Label name="footer" text="ok"/>
  </VerticalLayout></Window>)");
  // The three files each set up one outcome: a caption that fits, one too long for 120 pixels, and
  // one without glyphs. The file name without its extension is the language the errors and images
  // carry.
  src->Add("language/language_english.xml", Language("english", "Install"));
  src->Add("language/language_german.xml", Language("german", "Installieren und sofort starten bitte"));
  src->Add("language/language_broken.xml", Language("broken", "\xEE\x80\x80\xEE\x80\x81"));  // private-use characters
  testing_support::TempDir out;
  preview::Result r = preview::Run(src, preview::Options{out.path(), true});

  // Language, variant and scale must match exactly, while `what` need only be part of the message.
  // An empty variant means the layout as it first opens.
  auto has = [&](const std::string& lang, const std::string& variant, const std::string& what, double scale = 1) {
    for (auto& e : r.errors)
      if (e.language == lang && e.variant == variant && e.scale == scale && e.what.find(what) != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(has("language_german", "", "text overflows 'install_btn'"));
  EXPECT_FALSE(has("language_english", "", "overflows"));
  EXPECT_TRUE(has("language_broken", "", "missing glyphs"));
  EXPECT_TRUE(has("language_english", "pages-1", "missing image 'skin/gone.png'"));
  // The missing image belongs to the second tab page, so it may be reported under "pages-1" but
  // not for the first page.
  EXPECT_FALSE(has("language_english", "", "missing image"));
  // The same checks at scale 2 (what a high-density screen shows).
  EXPECT_TRUE(has("language_german", "", "text overflows 'install_btn'", 2));
  EXPECT_FALSE(has("language_english", "", "overflows", 2));
  EXPECT_TRUE(has("language_broken", "", "missing glyphs", 2));
  EXPECT_TRUE(has("language_english", "pages-1", "missing image 'skin/gone.png'", 2));
  // One image per layout variant, language and scale, and the contact sheet.
  EXPECT_EQ(r.images.size(), 2u * 3u * 2u);
  // Names are the layout, "@" and the variant if there is one, "__" and the language, then "@2x"
  // for scale 2.
  EXPECT_TRUE(std::filesystem::exists(out / "Main__language_german.png"));
  EXPECT_TRUE(std::filesystem::exists(out / "Main__language_german@2x.png"));
  EXPECT_TRUE(std::filesystem::exists(out / "Main@pages-1__language_english.png"));
  EXPECT_TRUE(std::filesystem::exists(r.contactSheet));
}

}  // namespace
}  // namespace ui_test
