// High-density screens: the scale factor and a window drawn, hit and placed at it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "UiFixture.h"
#include "ui/Scale.h"

namespace ui_test {
namespace {

// Checks the display scale in two stages: first the plain functions that choose a factor from
// numbers, strings and environment variables, then headless windows drawn at that factor. The
// window tests put a layout in the in-memory skin, open it through OpenAt, render it and read back
// single pixels. Layout pixels and device pixels are kept apart throughout: layouts, control
// positions and drawing areas use the first, rendered frames and host input the second. At scale 2
// a layout coordinate is therefore doubled before it is looked up in a frame.
constexpr uint32_t RED = 0xffff0000, GREEN = 0xff00ff00, BLUE = 0xff0000ff, WHITE = 0xffffffff;

TEST(ScaleChoice, RoundsToTheStepsTheSkinIsDrawnFor) {
  struct Case {
    double raw, expected;
  };
  // The steps are 1, 1.25, 1.5 and 2, and a value halfway between two goes up: 1.125 gives 1.25
  // and 1.75 gives 2. Values beyond either end are clamped, infinity included, while NaN falls
  // back to 1. The steps are exact in binary, so comparing with EXPECT_EQ is sound.
  const Case cases[] = {{0.5, 1},   {NAN, 1},   {-2, 1},   {1, 1}, {1.1, 1}, {1.125, 1.25}, {1.3, 1.25},
                        {1.4, 1.5}, {1.6, 1.5}, {1.75, 2}, {2, 2}, {3, 2},   {INFINITY, 2}};
  for (const auto& c : cases) EXPECT_EQ(ui::RoundScale(c.raw), c.expected) << c.raw;
}

TEST(ScaleChoice, SetupScaleThenGdkScaleThenXftDpi) {
  struct Case {
    const char *setup, *gdk;
    double dpi, expected;
  };
  // The dpi counts as dpi / 96, so 120 gives 1.25, and 0 means unknown. Text must be a plain
  // decimal number as a whole: blanks around it pass, but a unit, a second number, a plus sign or
  // hex drops it to the next source. A huge finite "1e9" is clamped to 2, whereas "inf" is refused
  // and ends at 1.
  const Case cases[] = {
      {"2", nullptr, 0, 2},         {"1.5", "2", 192, 1.5},
      {" 1.25 ", nullptr, 0, 1.25}, {"abc", "2", 96, 2},
      {"0", nullptr, 144, 1.5},     {"-2", nullptr, 192, 2},  // not a factor: the next source
      {"2x", nullptr, 0, 1},        {nullptr, "2", 96, 2},
      {nullptr, "1", 192, 1},  // GDK_SCALE=1 is an answer
      {nullptr, nullptr, 144, 1.5}, {nullptr, nullptr, 120, 1.25},
      {nullptr, nullptr, 96, 1},    {"", "", 0, 1},
      {nullptr, nullptr, 0, 1},     {"1e9", nullptr, 0, 2},
      {".5e1", nullptr, 0, 2},      {"1.5 2", nullptr, 0, 1},
      {"+2", nullptr, 0, 1},        {"0x2", nullptr, 0, 1},
      {"inf", nullptr, 0, 1},       {"nan", "2", 0, 2},
  };
  // Streaming a null char pointer is undefined, so an unset variable is printed as a dash.
  for (const auto& c : cases)
    EXPECT_EQ(ui::ChooseScale(c.setup, c.gdk, c.dpi), c.expected)
        << (c.setup ? c.setup : "-") << " / " << (c.gdk ? c.gdk : "-") << " / " << c.dpi;
}

// The main window (650 x 560 with its panel open) on screens of several heights.
TEST(ScaleChoice, AWindowTheAreaCannotHoldTakesTheNextSmallerStep) {
  struct Case {
    double scale;
    ui::Size area;
    double expected;
  };
  // An exact fit counts: 560 * 2 = 1120 stays at 2, and one pixel less drops to 1.5, which needs
  // 975 x 840. Width is rounded up to whole pixels: 650 * 1.25 = 812.5 does not fit in 812, so
  // that case ends at 1. Step 1 is the floor even where the window is still too large, and a scale
  // that fits is not raised.
  const Case cases[] = {
      {2, {1920, 1120}, 2},   {2, {1920, 1119}, 1.5}, {2, {1280, 960}, 1.5},    {2, {1280, 839}, 1.25},
      {2, {812, 700}, 1},     {2, {400, 300}, 1},     {1.5, {1920, 1080}, 1.5}, {1.5, {1920, 800}, 1.25},
      {1.25, {1920, 699}, 1}, {1, {400, 300}, 1},     {2, {0, 0}, 2},  // nothing known: as it was
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::ScaleThatFits(c.scale, {650, 560}, c.area), c.expected)
        << c.scale << " in " << c.area.cx << "x" << c.area.cy;
}

// The key must match whole, and the last line may lack its newline. A missing or non-numeric value
// gives 0, which ChooseScale takes as no answer.
TEST(ScaleChoice, XftDpiFromTheResourceString) {
  EXPECT_EQ(ui::XftDpiFromResources("Xft.dpi:\t144\n"), 144);
  EXPECT_EQ(ui::XftDpiFromResources("Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n"), 192);
  EXPECT_EQ(ui::XftDpiFromResources("Xft.dpi:\t120"), 120);
  EXPECT_EQ(ui::XftDpiFromResources("Xft.dpis:\t144\n"), 0);
  EXPECT_EQ(ui::XftDpiFromResources("Xft.dpi:\tlarge\n"), 0);
  EXPECT_EQ(ui::XftDpiFromResources("*.dpi:\t144\n"), 0);
  EXPECT_EQ(ui::XftDpiFromResources(""), 0);
}

TEST(ScaleChoice, HeadlessHostTakesTheVariables) {
  setenv("SETUP_SCALE", "1.5", 1);
  EXPECT_EQ(ui::CreateHeadlessHost()->Scale(), 1.5);
  // SETUP_SCALE outranks GDK_SCALE, so it has to go before the second variable can show its
  // effect.
  unsetenv("SETUP_SCALE");
  setenv("GDK_SCALE", "2", 1);
  EXPECT_EQ(ui::CreateHeadlessHost()->Scale(), 2);
  unsetenv("GDK_SCALE");
  EXPECT_EQ(ui::CreateHeadlessHost()->Scale(), 1);
}

class ScaledWindowTest : public UiFixture {
 protected:
  // Sets the scale between Create and Show, and leaves rendering to the caller. A second call
  // replaces the text stored under the same name. The check is an EXPECT because gtest's ASSERT
  // macros do not compile in a function that returns a value.
  std::unique_ptr<RecordingWindow> OpenAt(double scale, const std::string& xml) {
    AddFile("scaled.xml", xml);
    auto w = std::make_unique<RecordingWindow>();
    EXPECT_TRUE(w->Create("scaled.xml"));
    w->SetScale(scale);
    w->Show();
    return w;
  }
};

TEST_F(ScaledWindowTest, GeometryBordersAndTextGrowWithTheScale) {
  const char* layout = R"(<Window size="200,100">
  <Font id="0" name="DejaVu Sans" size="14"/>
  <VerticalLayout bkcolor="#FFFFFFFF">
    <Control name="band" height="20" bkcolor="#ff0000ff" bordersize="2" bordercolor="#ff00ff00"/>
    <Label name="label" height="40" text="Install the program" textcolor="#ff000000" font="0"/>
  </VerticalLayout>
</Window>)";
  auto one = OpenAt(1, layout);
  auto two = OpenAt(2, layout);
  cairo_surface_t* frame = two->Render();
  EXPECT_EQ(two->Scale(), 2);
  EXPECT_EQ(cairo_image_surface_get_width(frame), 400);
  EXPECT_EQ(cairo_image_surface_get_height(frame), 200);
  EXPECT_EQ(two->ClientSize(), (ui::Size{200, 100}));  // layout pixels do not change
  EXPECT_EQ(PixelAt(frame, 200, 3), GREEN);            // a 2 px border is 4 device pixels
  EXPECT_EQ(PixelAt(frame, 200, 5), BLUE);
  // The band fills rows 0 to 39 and its lower border starts at row 36, so 34 is still fill and 37
  // is border.
  EXPECT_EQ(PixelAt(frame, 200, 34), BLUE);  // the 20 px band is 40 device pixels
  EXPECT_EQ(PixelAt(frame, 200, 37), GREEN);
  EXPECT_EQ(PixelAt(frame, 200, 41), WHITE);

  // The same layout and text measures as at scale 1, so the overflow checks agree.
  ui::Control* label1 = one->FindControl("label");
  ui::Control* label2 = two->FindControl("label");
  one->Render();
  EXPECT_EQ(label2->Pos(), label1->Pos());
  auto check1 = label1->CheckText(), check2 = label2->CheckText();
  EXPECT_EQ(check2.textWidth, check1.textWidth);
  EXPECT_EQ(check2.overflow, check1.overflow);
  // Drawn at the device's density: about four times the ink of the 1x text.
  ui::Rect box = label1->Pos();
  int ink1 = InkPixels(one->Render(), box, WHITE);
  int ink2 = InkPixels(frame, ui::Rect{box.left * 2, box.top * 2, box.right * 2, box.bottom * 2}, WHITE);
  EXPECT_GT(ink1, 20);
  // Doubling both directions gives four times the area; asking for three leaves room for
  // differences in antialiasing.
  EXPECT_GT(ink2, ink1 * 3);
}

TEST_F(ScaledWindowTest, PicksTheDensePictureAboveScaleOne) {
  // 1x: red | green, 2x: blue | white; the layouts name 1x source rectangles.
  AddFile("skin/pair.png", MakePng(20, 10, {RED, GREEN}));
  AddFile("skin/pair@2x.png", MakePng(40, 20, {BLUE, WHITE}));
  AddFile("skin/only1x.png", MakePng(10, 10, {RED}));
  AddFile("skin/key.bmp", MakeBmp(4, 4, 0xff00ff));
  AddFile("skin/key@2x.bmp", MakeBmp(8, 8, 0xff00ff));
  // Four controls of 30 fill the width of 120, so at scale 2 they start at device columns 0, 60,
  // 120 and 180. The backslash in the third picture's name must still find the file added with a
  // slash.
  const char* layout = R"(<Window size="120,30" bkcolor="#ff000000"><HorizontalLayout>
    <Control name="whole" width="30" bkimage="skin/pair.png"/>
    <Control name="second" width="30" bkimage="file='skin/pair.png' source='10,0,20,10'"/>
    <Control name="fallback" width="30" bkimage="skin\only1x.png"/>
    <Control name="masked" width="30" bkimage="file='skin/key.bmp' mask='#ffff00ff'"/>
  </HorizontalLayout></Window>)";
  auto one = OpenAt(1, layout);
  cairo_surface_t* f1 = one->Render();
  EXPECT_EQ(PixelAt(f1, 5, 15), RED);
  EXPECT_EQ(PixelAt(f1, 45, 15), GREEN);
  auto two = OpenAt(2, layout);
  cairo_surface_t* f2 = two->Render();
  EXPECT_EQ(PixelAt(f2, 10, 30), BLUE);   // left half of the 2x picture
  // Unscaled, the source columns 10 to 20 would lie in the blue half of the 40 pixel picture;
  // doubled to 20 to 40 they are the white half.
  EXPECT_EQ(PixelAt(f2, 70, 30), WHITE);  // right half: the source rectangle in 2x pixels
  EXPECT_EQ(PixelAt(f2, 110, 30), WHITE);
  EXPECT_EQ(PixelAt(f2, 150, 30), RED);                            // no 2x file: the 1x picture, enlarged
  EXPECT_EQ(PixelAt(f2, 210, 30), 0xff000000);                     // the 2x bitmap's mask colour shows the window
  EXPECT_TRUE(ui::ImageCache::Instance().MissingNames().empty());  // a missing 2x file is no error
}

TEST_F(ScaledWindowTest, DirectDrawingStaysInsideItsAreaInDevicePixels) {
  auto w = OpenAt(2, R"(<Window size="100,60"><VerticalLayout bkcolor="#FFFFFFFF"/></Window>)");
  const ui::Rect area{10, 20, 30, 25};
  w->PaintDirect(
      [](cairo_t* cr) {
        // cairo_paint fills everything the clip lets through, so the area passed to PaintDirect is
        // the sole limit on the red.
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
      },
      area);
  cairo_surface_t* frame = w->Render();  // nothing changed since: the drawing stays
  EXPECT_EQ(PixelAt(frame, 20, 40), RED);
  EXPECT_EQ(PixelAt(frame, 59, 49), RED);
  // The area becomes columns 20 to 59 and rows 40 to 49. The first four points lie one pixel
  // outside its left, top, right and bottom edges, the last one far away.
  for (auto [x, y] : {std::pair{19, 40}, std::pair{20, 39}, std::pair{60, 45}, std::pair{30, 50}, std::pair{150, 100}})
    EXPECT_EQ(PixelAt(frame, x, y), WHITE) << x << "," << y;
}

TEST_F(ScaledWindowTest, HostInputInDevicePixelsReachesTheControlsUnderIt) {
  auto w = OpenAt(2, R"(<Window size="100,40"><HorizontalLayout>
    <Button name="left" width="50"/>
    <Button name="right" width="50"/>
  </HorizontalLayout></Window>)");
  w->Render();
  for (bool down : {true, false}) {
    ui::HostEvent e;
    e.type = ui::HostEvent::INPUT;
    e.window = w->Id();
    e.input.type = down ? ui::InputEvent::BUTTON_DOWN : ui::InputEvent::BUTTON_UP;
    e.input.pt = {150, 40};  // device pixels: layout (75, 20), the right button
    w->HandleHostEvent(e);
  }
  // Calling back() on an empty log would be undefined, so the test stops here if nothing was
  // recorded.
  ASSERT_FALSE(w->log.empty());
  EXPECT_EQ(w->log.back(), "click:right");
  // Halves round down: the last device pixel of the 200 x 80 frame maps to the last layout pixel,
  // where rounding up would give 100,40, just outside the window.
  EXPECT_EQ(w->FromDevice({199, 79}), (ui::Point{99, 39}));
}

TEST_F(ScaledWindowTest, HostWindowCoversTheScaledSizeAndKeepsItsCorner) {
  auto w = OpenAt(1, R"(<Window size="650,360"><VerticalLayout/></Window>)");
  w->MoveTo({100, 50});
  w->SetScale(1.25);
  // 650 * 1.25 = 812.5 takes a whole extra pixel, and 360 * 1.25 is exactly 450. The corner set by
  // MoveTo is not multiplied.
  EXPECT_EQ(w->DeviceSize(), (ui::Size{813, 450}));
  EXPECT_EQ(w->Position(), (ui::Point{100, 50}));
  // Resize takes layout pixels, so the height becomes 560 * 1.25 = 700 on the device.
  w->Resize(650, 560);
  EXPECT_EQ(w->DeviceSize(), (ui::Size{813, 700}));
  cairo_surface_t* frame = w->Render();
  EXPECT_EQ(cairo_image_surface_get_width(frame), 813);
  EXPECT_EQ(cairo_image_surface_get_height(frame), 700);
  w->SetScale(7);  // rounded like any other source
  EXPECT_EQ(w->Scale(), 2);
}

}  // namespace
}  // namespace ui_test
