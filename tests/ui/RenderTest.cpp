// A few pixels of screenshots: backgrounds, images, state strips, text present.
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "support/TempDir.h"
#include "ui/Progress.h"

namespace ui_test {
namespace {

// In the 0xAARRGGBB form that PixelAt returns, alpha included, so whole pixels can be compared.
constexpr uint32_t RED = 0xffff0000, GREEN = 0xff00ff00, BLUE = 0xff0000ff, WHITE = 0xffffffff;

class RenderTest : public UiFixture {};

TEST_F(RenderTest, BackgroundsBordersAndText) {
  auto w = Open(R"(<Window size="200,100">
  <Font id="0" name="Tahoma" size="14"/>
  <VerticalLayout bkcolor="#FFFFFFFF">
    <Control name="band" height="20" bkcolor="#ff0000ff" bordersize="2" bordercolor="#ff00ff00"/>
    <Label name="label" height="40" text="Install" textcolor="#ff000000" font="0"/>
    <Label name="empty_label" height="40"/>
  </VerticalLayout>
</Window>)");
  cairo_surface_t* frame = w->Render();
  // The band covers rows 0 to 19 across the full width. (100, 10) is well inside it, while (100,
  // 0) and (0, 10) fall in the 2 pixel border at the top and left.
  EXPECT_EQ(PixelAt(frame, 100, 10), BLUE);
  EXPECT_EQ(PixelAt(frame, 100, 0), GREEN);  // border
  EXPECT_EQ(PixelAt(frame, 0, 10), GREEN);
  EXPECT_GT(InkPixels(frame, w->FindControl("label")->Pos(), WHITE), 20);
  // The label without text is the control for the check above: zero ink here shows that the ink
  // there comes from the caption and not from the label itself.
  EXPECT_EQ(InkPixels(frame, w->FindControl("empty_label")->Pos(), WHITE), 0);
  testing_support::TempDir dir;
  ASSERT_TRUE(w->SaveScreenshot(dir / "shot.png"));
  EXPECT_GT(std::filesystem::file_size(dir / "shot.png"), 100u);
}

TEST_F(RenderTest, PngAndBmpImagesFromTheSkin) {
  AddFile("skin/red.png", MakePng(10, 10, {RED}));
  // MakeBmp takes 0xRRGGBB without alpha, so 0x0000ff is blue, the same colour as BLUE.
  AddFile("skin/blue.bmp", MakeBmp(10, 10, 0x0000ff));
  AddFile("skin/magenta.bmp", MakeBmp(4, 4, 0xff00ff));
  // The first path uses a backslash although the file was added with a forward slash; both
  // spellings have to reach the same skin file.
  auto w = Open(R"(<Window size="90,30" bkcolor="#ffffffff">
  <HorizontalLayout>
    <Control name="png" width="30" bkimage="skin\red.png"/>
    <Control name="bmp" width="30" bkimage="skin/blue.bmp"/>
    <Control name="masked" width="30" bkimage="file='skin/magenta.bmp' mask='#ffff00ff'"/>
  </HorizontalLayout>
</Window>)");
  cairo_surface_t* frame = w->Render();
  // Each control is 30 pixels wide, so x = 15, 45 and 75 are the middles of the three columns.
  EXPECT_EQ(PixelAt(frame, 15, 15), RED);
  EXPECT_EQ(PixelAt(frame, 45, 15), BLUE);
  EXPECT_EQ(PixelAt(frame, 75, 15), WHITE);  // the mask colour shows the window through
  EXPECT_TRUE(ui::ImageCache::Instance().MissingNames().empty());
}

TEST_F(RenderTest, FourStateStripFollowsTheButtonState) {
  // Four equal parts of 80 / 4 = 20 pixels, in the order normal, hovered, pressed, disabled. A
  // different colour for each makes one pixel enough to tell which part was drawn.
  AddFile("skin/btn.png", MakePng(80, 10, {RED, GREEN, BLUE, 0xff808080}));
  auto w = Open(R"(<Window size="100,40"><VerticalLayout>
    <Button name="btn" width="40" height="20" stateimage="skin/btn.png"/>
    <Control/>
  </VerticalLayout></Window>)");
  auto* btn = w->FindControl("btn");
  EXPECT_EQ(PixelAt(w->Render(), 20, 10), RED);
  w->MoveMouse({20, 10});
  EXPECT_EQ(PixelAt(w->Render(), 20, 10), GREEN);
  w->MouseButton({20, 10}, true);
  EXPECT_EQ(PixelAt(w->Render(), 20, 10), BLUE);
  // The button is released before it is disabled, so the grey below comes from the disabled state
  // and not from a press still being held.
  w->MouseButton({20, 10}, false);
  btn->SetEnabled(false);
  EXPECT_EQ(PixelAt(w->Render(), 20, 10), 0xff808080);
}

TEST_F(RenderTest, MissingImagesAreNamedAndRuntimeImagesDraw) {
  auto w = Open(R"(<Window size="60,30" bkcolor="#ffffffff"><HorizontalLayout>
    <Control name="missing" width="30" bkimage="skin/none.png"/>
    <Control name="image_play" width="30" bkimage="FirstFrame"/>
  </HorizontalLayout></Window>)");
  // The frame has to be drawn before the names are read, as this test expects the names that
  // drawing failed to find.
  w->Render();
  EXPECT_EQ(ui::ImageCache::Instance().MissingNames(), (std::set<std::string>{"FirstFrame", "skin/none.png"}));
  // An image made at run time under that name is drawn from then on.
  cairo_surface_t* made = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 5, 5);
  cairo_t* cr = cairo_create(made);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  ui::ImageCache::Instance().Add("FirstFrame", ui::ShareSurface(made));
  // Sets the name the control already had, now that the cache holds a picture for it. The other
  // control keeps its missing image and still shows the white window at x = 15.
  w->FindControl("image_play")->SetBkImage("FirstFrame");
  EXPECT_EQ(PixelAt(w->Render(), 45, 15), GREEN);
  EXPECT_EQ(PixelAt(w->Render(), 15, 15), WHITE);
}

TEST_F(RenderTest, ProgressFillsItsShareAndLinksTakeTheLinkColour) {
  auto w = Open(R"(<Window size="200,60" bkcolor="#ffffffff" linkcolor="#ffff0000">
  <Font id="0" name="DejaVu Sans" size="20" bold="true"/>
  <VerticalLayout>
    <Progress name="install_progress" height="10" forecolor="#ff0000ff" value="25"/>
    <Text name="link" height="50" markup="true" text="{f 0}{a}WWWW{/a}{/f}"/>
  </VerticalLayout>
</Window>)");
  cairo_surface_t* frame = w->Render();
  // 25 percent of 200 pixels is 50, so x = 40 lies in the filled part and x = 60 beyond it. At 100
  // percent the fill must reach the last column, 199.
  EXPECT_EQ(PixelAt(frame, 40, 5), BLUE);
  EXPECT_EQ(PixelAt(frame, 60, 5), WHITE);
  w->Find<ui::Progress>("install_progress")->SetValue(100);
  EXPECT_EQ(PixelAt(w->Render(), 199, 5), BLUE);
  // Some pixels of the link text are the pure link colour.
  frame = w->Render();
  int red = 0;
  // Scans only the link's rows, below the 10 pixel progress bar. Smoothed glyph edges blend with
  // the white background and do not equal RED; the large bold letters leave enough solid pixels
  // inside the strokes.
  for (int y = 10; y < 60; ++y)
    for (int x = 0; x < 200; ++x)
      if (PixelAt(frame, x, y) == RED) ++red;
  EXPECT_GT(red, 10);
}

TEST_F(RenderTest, TextInEveryScriptFindsGlyphsAndOverflowIsMeasured) {
  auto w = Open(R"(<Window size="400,40"><VerticalLayout>
    <Label name="probe" height="40" font="0"/>
    <Label name="narrow" width="30" height="20" text="A long caption that does not fit"/>
  </VerticalLayout>
  <Font id="0" name="Microsoft YaHei" size="14"/>
</Window>)");
  auto* probe = w->FindControl("probe");
  // Latin, Japanese, Chinese, Korean, Cyrillic, Arabic, Devanagari and Thai, then Latin letters
  // with diacritics. The layout names a single font, so glyphs it lacks must come from fallback
  // fonts on the machine.
  const char* samples[] = {"Install", "インストール", "安装", "설치",          "Установка",
                           "تثبيت",   "स्थापित करें",    "ติดตั้ง", "Čeština Türkçe"};
  for (const char* s : samples) {
    probe->SetText(s);
    // One label is reused for all samples; rendering after SetText brings the frame up to date
    // with the new text before it is checked.
    w->Render();
    ui::Control::TextCheck check = probe->CheckText();
    EXPECT_EQ(check.unknownGlyphs, 0) << s;
    EXPECT_FALSE(check.overflow) << s;
  }
  EXPECT_TRUE(w->FindControl("narrow")->CheckText().overflow);
}

}  // namespace
}  // namespace ui_test
