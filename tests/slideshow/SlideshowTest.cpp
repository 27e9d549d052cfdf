/*
 * Checks the slideshow from its arithmetic up to the pixels on a headless window. The plain tests
 * pin the strip offsets, step sizes, dot order, names and pixel density. The fixture tests put
 * solid-colour pictures in place, count them, and start the show, which builds one wide strip with
 * the first picture repeated at its end. Transitions then cut numbered steps from that strip into
 * the shared image cache, where the tests look them up by name. Counting comes before starting,
 * and time moves only when a test advances the fixture's clock and runs the message loop, or while
 * a transition runs its steps.
 */
#include <gtest/gtest.h>

#include "Common/CSlideshow.h"
#include "WizardEndFixture.h"
#include "support/LogCapture.h"
#include "ui/ImageCache.h"
#include "ui/Option.h"

namespace {
using namespace wizard_test;
constexpr int W = SLIDE_FRAME_WIDTH;

constexpr uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, YELLOW = 0xFFFFFF00;
// One colour for each picture number, so a single pixel tells which picture is shown. Five entries
// bound what AddPictures may be asked for.
constexpr uint32_t PICTURES[] = {RED, GREEN, BLUE, YELLOW, 0xFF00FFFF};

// ---- the table of moves ----

struct MoveCase {
  // Picture numbers start at 1. An empty expected value means the pair must not scroll at all.
  int from, to, count;
  std::optional<TransitionRange> expected;
};

class TransitionTableTest : public testing::TestWithParam<MoveCase> {};

TEST_P(TransitionTableTest, StartAndEndInTheStrip) {
  const MoveCase& c = GetParam();
  EXPECT_EQ(TransitionOffsets(c.from, c.to, c.count), c.expected) << c.from << "->" << c.to << " of " << c.count;
}

// Offsets are the left edge of the visible part of the strip, so with a width of 650, 4 -> 1 of 4
// runs from 1950 to 2600, onto the copy. With five pictures the same pair is no wrap and runs back
// from 1950 to 0. With two pictures 2 -> 1 takes the wrap, 650 to 1300, while 1 -> 2 stays the
// plain move from 0 to 650.
INSTANTIATE_TEST_SUITE_P(
    Moves, TransitionTableTest,
    testing::Values(
        // forward and back between neighbours
        MoveCase{1, 2, 4, TransitionRange{0, W}}, MoveCase{2, 3, 4, TransitionRange{W, 2 * W}},
        MoveCase{3, 2, 4, TransitionRange{2 * W, W}}, MoveCase{2, 1, 4, TransitionRange{W, 0}},
        // the last picture moves on to the copy of the first, and back from it
        MoveCase{4, 1, 4, TransitionRange{3 * W, 4 * W}}, MoveCase{1, 4, 4, TransitionRange{4 * W, 3 * W}},
        MoveCase{5, 1, 5, TransitionRange{4 * W, 5 * W}}, MoveCase{1, 5, 5, TransitionRange{5 * W, 4 * W}},
        MoveCase{2, 1, 2, TransitionRange{W, 2 * W}}, MoveCase{3, 1, 3, TransitionRange{2 * W, 3 * W}},
        // ... only when that picture is the last one
        MoveCase{4, 1, 5, TransitionRange{3 * W, 0}}, MoveCase{1, 4, 5, TransitionRange{0, 3 * W}},
        MoveCase{1, 2, 2, TransitionRange{0, W}}, MoveCase{1, 3, 3, TransitionRange{0, 2 * W}},
        MoveCase{5, 3, 5, TransitionRange{4 * W, 2 * W}},
        // no move
        MoveCase{1, 1, 4, std::nullopt}, MoveCase{3, 3, 4, std::nullopt}, MoveCase{1, 6, 6, std::nullopt},
        MoveCase{6, 1, 6, std::nullopt}, MoveCase{0, 1, 4, std::nullopt}));

// A step is the distance divided by 25, times the step number: 650 / 25 = 26, so step 13 lies 338
// pixels on. Moving from 3 back to 1 covers 1300 pixels, which gives 52 a step with a negative
// sign.
TEST(TransitionStepTest, TwentySixPixelsPerFrameWidthAndStep) {
  const TransitionRange fourToOne{3 * W, 4 * W};
  EXPECT_EQ(TransitionStepOffset(fourToOne, 1), 3 * W + 26);
  EXPECT_EQ(TransitionStepOffset(fourToOne, 13), 3 * W + 338);
  EXPECT_EQ(TransitionStepOffset(fourToOne, 25), 4 * W);
  const TransitionRange threeToOne{2 * W, 0};
  EXPECT_EQ(TransitionStepOffset(threeToOne, 1), 2 * W - 52);
  EXPECT_EQ(TransitionStepOffset(threeToOne, 25), 0);
  // The distance is divided first: a width that 25 does not divide stops short.
  EXPECT_EQ(TransitionStepOffset(TransitionRange{0, 99}, 25), 75);
}

// The current slide counts from 1 but the result is an option index from 0, so slide 2 of 4 gives
// index 2, the third dot. The last slide and numbers out of range, such as 0 or 9 of 4, give index
// 0.
TEST(NextSlideOptionTest, AdvancesThroughTheDotsAndWraps) {
  struct Case {
    int current;
    size_t options, expected;
  };
  for (const Case& c : {Case{1, 4, 1}, Case{2, 4, 2}, Case{3, 4, 3}, Case{4, 4, 0}, Case{4, 5, 4}, Case{5, 5, 0},
                        Case{2, 2, 0}, Case{1, 1, 0}, Case{0, 4, 0}, Case{9, 4, 0}})
    EXPECT_EQ(NextSlideOption(c.current, c.options), c.expected) << c.current << " of " << c.options;
}

// The key is the two picture numbers side by side, so 41 stands for the move 4 -> 1. The later
// tests rely on this to find a step in the cache: "4113" is step 13 of that move.
TEST(StepNameTest, KeyAndStepInTwoDigitsEach) {
  EXPECT_EQ(TransitionStepName(12, 3), "1203");
  EXPECT_EQ(TransitionStepName(41, 25), "4125");
  EXPECT_EQ(SlideImageName(2), "skin/anima/2.png");
}

// ---- the slideshow on a window ----

std::string RunningPage(int dots, bool firstSelected = true) {
  std::string options;
  for (int i = 1; i <= dots; ++i)
    options +=
        "<Option name=\"image_play_option" + std::to_string(i) +
        "\" width=\"6\" height=\"6\" group=\"image_play_option\" normalimage=\"dot.png\" selectedimage=\"dotsel.png\"" +
        (i == 1 && firstSelected ? " selected=\"true\"" : "") + "/>";
  // The hidden labels only carry the caption texts. The dots are children of the picture's box,
  // 284 below its top, so they have to be drawn over the picture. The box is 648 wide, two less
  // than a frame, which is why tests take their sample points from its position.
  return R"(<Window size="650,360"><VerticalLayout>
    <Label name="anima_text_1" visible="false" text="First caption"/>
    <Label name="anima_text_2" visible="false" text="Second caption"/>
    <HorizontalLayout width="650" height="300">
      <VerticalLayout name="image_play" width="648" height="300" padding="1,0,1,0" bkimage="skin/anima/1.png">
        <Control height="284"/>
        <HorizontalLayout height="6" childalign="center" childpadding="10">)" +
         options + R"(</HorizontalLayout>
      </VerticalLayout>
    </HorizontalLayout>
    <Progress name="install_progress" height="6"/>
  </VerticalLayout></Window>)";
}

class SlideshowTest : public WizardEndFixture {
 protected:
  void AddPictures(int count) {
    // The file numbers start at 1 and the colours at 0. A count above five would read past the end
    // of PICTURES.
    for (int k = 1; k <= count; ++k) AddFile(SlideImageName(k), SolidPng(W, 300, PICTURES[k - 1]));
    AddFile("dot.png", SolidPng(6, 6, 0xFF808080));
    AddFile("dotsel.png", SolidPng(6, 6, 0xFF202020));
  }
  // Moves the clock to the next advance and lets the loop run it.
  void NextAdvance() {
    // Advancing the clock only makes the timer due; the loop has to run afterwards to deliver the
    // tick.
    clock_.Advance(SLIDE_INTERVAL_MS);
    ui::MessageLoop::Instance().RunUntilIdle();
  }
  ui::SharedSurface Cached(const std::string& name) { return ui::ImageCache::Instance().Get(name); }
  void Wire(ui::Window& w, CSlideshow& show) {
    // The handler keeps a reference to the slideshow, so the slideshow must still exist whenever
    // the window sends "selectchanged".
    w.AddNotifyHandler("selectchanged", [&show](ui::Notification& n) { show.OnSlideOptionSelected(n); });
  }
};

// Routes the window's timer ticks to its slideshow, as the main window does.
class ShowWindow : public ui::Window {
 public:
  void OnTimer(int id) override {
    if (show) show->OnTimer(id);
  }
  // Null until the test sets it, because the slideshow needs the window first. Ticks that arrive
  // before that are dropped.
  CSlideshow* show = nullptr;
};

TEST_F(SlideshowTest, StripHoldsEveryPictureAndTheFirstAgainAtTheEnd) {
  AddPictures(4);
  auto w = Open(RunningPage(4));
  CSlideshow show(*w);
  testing_support::LogCapture log;
  // The image cache is shared by the whole process, so names recorded as missing earlier would
  // spoil the check below.
  ui::ImageCache::Instance().ClearMissing();
  EXPECT_EQ(show.CountSlideImages(), 4);
  // Counting a second time must change nothing; the check on Options() would show eight dots if
  // they were collected twice.
  EXPECT_EQ(show.CountSlideImages(), 4);
  // Finding the end (no fifth picture) is no missing image: nothing logged, nothing for
  // the preview to report.
  EXPECT_FALSE(log.Contains("Image not found or unreadable"));
  EXPECT_TRUE(ui::ImageCache::Instance().MissingNames().empty());
  EXPECT_EQ(show.Options().size(), 4u);
  show.StartSlideshow(101, "Sans");

  ui::SharedSurface strip = Cached("Merge");
  ASSERT_TRUE(strip);
  EXPECT_EQ(cairo_image_surface_get_width(strip.get()), 5 * W);
  EXPECT_EQ(cairo_image_surface_get_height(strip.get()), 300);
  // Row 250 lies below the captions, so the samples see the plain picture colour.
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(PixelAt(strip.get(), (k - 1) * W + 10, 250), PICTURES[k - 1]) << k;
  EXPECT_EQ(PixelAt(strip.get(), 4 * W + 10, 250), RED);
  ASSERT_TRUE(Cached("FirstFrame"));
  EXPECT_EQ(PixelAt(Cached("FirstFrame").get(), 600, 250), RED);
  // The background named in the layout is replaced by the cached first frame, which has the
  // caption drawn into it.
  EXPECT_EQ(w->FindControl("image_play")->BkImage().file, "FirstFrame");
  EXPECT_TRUE(ui::MessageLoop::Instance().HasTimer(w->Id(), CSlideshow::TIMER_ID));
  EXPECT_EQ(show.CurrentSlide(), 1);
}

TEST_F(SlideshowTest, AutomaticOrderWrapsForwardOntoTheCopyOfTheFirst) {
  AddPictures(4);
  auto w = Open<ShowWindow>(RunningPage(4));
  CSlideshow show(*w);
  w->show = &show;
  Wire(*w, show);
  show.CountSlideImages();
  show.StartSlideshow(101, "Sans");

  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    const int64_t before = clock_.TickMs();
    // The whole scroll runs inside this call, so the slide number is already the new one when it
    // returns.
    NextAdvance();
    order.push_back(show.CurrentSlide());
    // 25 steps of 50 ms, the first one at once.
    EXPECT_GE(clock_.TickMs() - before, SLIDE_INTERVAL_MS + 24 * TRANSITION_STEP_MS);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 1}));
  EXPECT_TRUE(w->Find<ui::Option>("image_play_option1")->IsSelected());

  // 4 -> 1 scrolls from picture 4 on to the copy of picture 1 after it.
  ui::SharedSurface half = Cached("4113");
  ASSERT_TRUE(half);
  // Step 13 starts at 1950 + 338 = 2288 in the strip. Column 10 is then 2298, still picture 4, and
  // column 640 is 2928, past 2600 where the copy begins.
  EXPECT_EQ(PixelAt(half.get(), 10, 250), YELLOW);  // 338 px into picture 4
  EXPECT_EQ(PixelAt(half.get(), 640, 250), RED);    // the copy of picture 1 comes in from the right
  EXPECT_EQ(PixelAt(Cached("4125").get(), 10, 250), RED);
  // The shown picture stays after the scroll, through later repaints.
  w->Invalidate();
  cairo_surface_t* frame = w->Render();
  EXPECT_EQ(PixelAt(frame, 300, 250), RED);
}

TEST_F(SlideshowTest, EachStepIsDrawnOntoTheWindowWithTheDotsOnTop) {
  AddPictures(4);
  auto w = Open(RunningPage(4));
  CSlideshow show(*w);
  show.CountSlideImages();
  show.StartSlideshow(101, "Sans");
  // Drawing a step by hand leaves the dots' selection alone, so dot 1 is still the selected one
  // when its colour is checked below. The pictures meet about 312 pixels from the left of the box.
  ASSERT_TRUE(show.DrawTransitionStep(1, 2, 13));
  cairo_surface_t* frame = w->Render();  // nothing changed since: the drawn step stays
  const ui::Rect box = w->FindControl("image_play")->Pos();
  EXPECT_EQ(PixelAt(frame, box.left + 5, 250), RED);
  EXPECT_EQ(PixelAt(frame, box.right - 5, 250), GREEN);
  const ui::Rect dot = w->FindControl("image_play_option1")->Pos();
  EXPECT_EQ(PixelAt(frame, dot.left + 3, dot.top + 3), 0xFF202020u);
}

// The density is either 1 or 2, so a scale of 1.25 already takes 2x pictures. Cairo limits an
// image surface to 32767 pixels a side; a strip that would be wider at 2x falls back to 1x.
TEST(SlideDensityTest, TwoXAboveScaleOneWhileTheStripFits) {
  struct Case {
    double scale;
    int count, expected;
  };
  // 24 pictures and the copy make 25 * 1300 = 32500 device pixels, 25 would be 33800.
  for (const Case& c : {Case{1.0, 4, 1}, Case{1.25, 4, 2}, Case{1.5, 4, 2}, Case{2.0, 4, 2}, Case{2.0, 24, 2},
                        Case{2.0, 25, 1}, Case{2.0, MAX_SLIDE_IMAGES, 1}})
    EXPECT_EQ(SlideDensity(c.scale, c.count), c.expected) << c.scale << " with " << c.count;
}

TEST_F(SlideshowTest, AtScaleTwoTheStripAndStepsAreMadeFromTheTwoXPictures) {
  // The 2x pictures have colours of their own, so the test sees which one was drawn.
  constexpr uint32_t DENSE[] = {0xFF800000, 0xFF008000};
  AddPictures(2);
  for (int k = 1; k <= 2; ++k) AddFile(ui::DenseImageName(SlideImageName(k)), SolidPng(2 * W, 600, DENSE[k - 1]));
  auto w = Open(RunningPage(2));
  // The scale is set before the show starts, because the strip is built at the density that fits
  // the window at that moment.
  w->SetScale(2);
  CSlideshow show(*w);
  show.CountSlideImages();
  show.StartSlideshow(101, "Sans");

  ui::SharedSurface strip = Cached("Merge");
  ASSERT_TRUE(strip);
  // Two pictures and the copy, each 1300 device pixels wide, make 3900.
  EXPECT_EQ(cairo_image_surface_get_width(strip.get()), 3 * 2 * W);
  EXPECT_EQ(cairo_image_surface_get_height(strip.get()), 600);
  EXPECT_EQ(PixelAt(strip.get(), 20, 500), DENSE[0]);
  EXPECT_EQ(PixelAt(strip.get(), 2 * W + 20, 500), DENSE[1]);
  EXPECT_EQ(PixelAt(strip.get(), 2 * 2 * W + 20, 500), DENSE[0]);  // the copy of the first

  ASSERT_TRUE(show.DrawTransitionStep(1, 2, 13));
  ui::SharedSurface half = Cached("1213");
  ASSERT_TRUE(half);
  double sx = 0, sy = 0;
  cairo_surface_get_device_scale(half.get(), &sx, &sy);
  // The device scale lets later drawing treat the surface in layout units although it holds twice
  // the pixels each way.
  EXPECT_EQ(sx, 2);
  // The step is kept at the size of the picture's box, in 2x pixels.
  const ui::Rect box = w->FindControl("image_play")->Pos();
  EXPECT_EQ(cairo_image_surface_get_width(half.get()), 2 * box.Width());
  EXPECT_EQ(cairo_image_surface_get_height(half.get()), 2 * box.Height());
  // Step 13 of 1 -> 2 starts 338 layout pixels into picture 1.
  EXPECT_EQ(PixelAt(half.get(), 2 * (W - 338) - 6, 500), DENSE[0]);
  // The border between the pictures lies at 2 * (650 - 338) = 624, so the samples at 618 and 628
  // fall on either side of it.
  EXPECT_EQ(PixelAt(half.get(), 2 * (W - 338) + 4, 500), DENSE[1]);
  // On the window's 2x frame the step covers the picture's box in device pixels.
  cairo_surface_t* frame = w->Render();
  EXPECT_EQ(PixelAt(frame, 2 * box.left + 10, 500), DENSE[0]);
  EXPECT_EQ(PixelAt(frame, 2 * box.right - 10, 500), DENSE[1]);
}

TEST_F(SlideshowTest, SelectingTheShownDotOnlyRestartsTheTimer) {
  AddPictures(4);
  // No dot is selected in the layout, so starting the show changes the selection and sends the
  // notification this test needs.
  auto w = Open<ShowWindow>(RunningPage(4, /*firstSelected=*/false));
  CSlideshow show(*w);
  w->show = &show;
  Wire(*w, show);
  show.CountSlideImages();
  show.StartSlideshow(101, "Sans");  // selects dot 1: a "selectchanged" for the shown picture
  EXPECT_EQ(show.CurrentSlide(), 1);
  // "1101" would be the first step of a scroll from picture 1 to itself.
  EXPECT_FALSE(ui::ImageCache::Instance().Has("1101"));

  clock_.Advance(5000);
  // Built by hand and passed straight to the handler, so the test does not depend on the option
  // reporting a repeated selection.
  ui::Notification again{"selectchanged", w->FindControl("image_play_option1"), "image_play_option1", 1, 0, {}};
  show.OnSlideOptionSelected(again);
  // This is 11999 ms after the start. The first timer would have fired at 7000, so an unchanged
  // slide shows that it was replaced.
  clock_.Advance(SLIDE_INTERVAL_MS - 1);
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_EQ(show.CurrentSlide(), 1);  // the seven seconds started again
  clock_.Advance(1);
  ui::MessageLoop::Instance().RunUntilIdle();
  EXPECT_EQ(show.CurrentSlide(), 2);
}

TEST_F(SlideshowTest, ASinglePictureNeverScrollsThoughDotsMayBeClicked) {
  AddPictures(1);
  auto w = Open(RunningPage(4));
  CSlideshow show(*w);
  Wire(*w, show);
  EXPECT_EQ(show.CountSlideImages(), 1);
  show.StartSlideshow(101, "Sans");
  EXPECT_FALSE(ui::MessageLoop::Instance().HasTimer(w->Id(), CSlideshow::TIMER_ID));
  // With one picture there is nothing to scroll to, and the transition returns 0 without making a
  // step.
  EXPECT_EQ(show.Transition(1, 2), 0);
  w->Find<ui::Option>("image_play_option2")->SetSelected(true);
  // The slide number follows the dot even though there is no second picture.
  EXPECT_EQ(show.CurrentSlide(), 2);
  EXPECT_FALSE(ui::ImageCache::Instance().Has("1201"));
  // The dot still restarted the advance.
  EXPECT_TRUE(ui::MessageLoop::Instance().HasTimer(w->Id(), CSlideshow::TIMER_ID));
}

TEST_F(SlideshowTest, AMissingPictureEndsTheCount) {
  AddFile(SlideImageName(1), SolidPng(W, 300, RED));
  AddFile(SlideImageName(2), "not a picture");
  AddFile(SlideImageName(3), SolidPng(W, 300, BLUE));
  // The count stops at the first picture that cannot be read, here a file that is no PNG, so the
  // valid third one is not counted.
  EXPECT_EQ(CountSlideImages(), 1);
}

TEST_F(SlideshowTest, ARetryCutsItsStepsFromTheNewStrip) {
  AddPictures(2);
  auto w = Open(RunningPage(2));
  CSlideshow show(*w);
  Wire(*w, show);
  show.CountSlideImages();
  show.StartSlideshow(101, "Sans");
  // Selecting the dot runs the transition to its end before returning, so step 25 is in the cache
  // on the next line.
  w->Find<ui::Option>("image_play_option2")->SetSelected(true);
  ASSERT_TRUE(ui::ImageCache::Instance().Has("1225"));
  // Holding the old surface keeps its memory in use, so the new one cannot get the same address
  // and the pointer comparison at the end is reliable.
  ui::SharedSurface before = Cached("1225");

  // The language changed before the retry: the captions are different.
  w->FindControl("anima_text_2")->SetText("Andere Beschriftung");
  // Starting again must drop the cached steps. Their names depend only on the picture numbers and
  // the step, so stale ones would be found again with the old captions.
  show.StartSlideshow(101, "Sans");
  EXPECT_FALSE(ui::ImageCache::Instance().Has("1225"));
  EXPECT_EQ(show.CurrentSlide(), 1);
  w->Find<ui::Option>("image_play_option2")->SetSelected(true);
  ui::SharedSurface after = Cached("1225");
  ASSERT_TRUE(after);
  EXPECT_NE(before, after);
}

// ---- captions ----

int InkOf(uint32_t colour, const ui::SharedSurface& frame) {
  // Counts exact matches only, so the blended edge pixels of the letters are left out. The
  // thresholds in the tests are therefore far below the full area of the text.
  return CountColour(frame.get(), 30, 40, W - 30, 140, colour);
}

TEST_F(SlideshowTest, CaptionsAreGreyAndWhiteForProductTen) {
  AddFile(SlideImageName(1), SolidPng(W, 300, BLUE));
  ui::SharedSurface grey = MakeSlideFrame(1, "Capture every idea", "", {"Sans", false});
  ui::SharedSurface white = MakeSlideFrame(1, "Capture every idea", "", {"Sans", true});
  ASSERT_TRUE(grey && white);
  EXPECT_GT(InkOf(0xFF4A4A4A, grey), 50);
  EXPECT_EQ(InkOf(0xFFFFFFFF, grey), 0);
  // The flag in the style picks the caption colour: false gives the grey, true the white.
  EXPECT_GT(InkOf(0xFFFFFFFF, white), 50);
  // Below the caption box the picture is untouched.
  EXPECT_EQ(CountColour(grey.get(), 0, 150, W, 300, BLUE), W * 150);
}

TEST_F(SlideshowTest, OnlyTheFirstLineMarkerBreaksTheLine) {
  AddFile(SlideImageName(1), SolidPng(W, 300, BLUE));
  auto pixels = [](const ui::SharedSurface& s) {
    // Cairo may hold back drawing, so the surface is flushed before its bytes are read. Hashing
    // all 300 rows makes the two frames comparable as a whole.
    cairo_surface_flush(s.get());
    const auto* data = cairo_image_surface_get_data(s.get());
    return std::hash<std::string>{}(
        std::string(reinterpret_cast<const char*>(data), cairo_image_surface_get_stride(s.get()) * 300));
  };
  EXPECT_EQ(pixels(MakeSlideFrame(1, "Alpha{n}Beta", "", {"Sans", false})),
            pixels(MakeSlideFrame(1, "Alpha\nBeta", "", {"Sans", false})));
  // Later markers stay in the caption as written, and the match is case-sensitive, so {N} is plain
  // text.
  EXPECT_EQ(SlideCaptionText("Alpha{n}Beta{n}Gamma"), "Alpha\nBeta{n}Gamma");
  EXPECT_EQ(SlideCaptionText("{n}"), "\n");
  EXPECT_EQ(SlideCaptionText("No marker {N}"), "No marker {N}");
}

TEST_F(SlideshowTest, AnUnknownFontFaceStillDrawsTheCaption) {
  AddFile(SlideImageName(1), SolidPng(W, 300, BLUE));
  ui::SharedSurface frame = MakeSlideFrame(1, "Caption", "Extra", {"No Such Face 12345", false});
  ASSERT_TRUE(frame);
  // A face that is not installed must fall back to another font rather than leave the caption out.
  // The limit is low because the substitute's shapes are not known.
  EXPECT_GT(InkOf(0xFF4A4A4A, frame), 20);
  // The extra caption sits in its own box.
  EXPECT_GT(CountColour(frame.get(), 194, 40, 194 + 178, 105, 0xFF4A4A4A), 5);
}

}  // namespace
