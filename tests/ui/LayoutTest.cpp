// Boxes of a sample skin against the rectangles they must get.
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "ui/Container.h"

namespace ui_test {
namespace {

using ui::Rect;

// Opens small windows from layout text and compares the boxes their controls get, in window pixels
// as left, top, right, bottom, with the numbers written in each test. Controls are found by name
// in a window that each test opens for itself. After a scroll, a resize or a change of height the
// tests call Render before they read the boxes again, because that is where the layout is brought
// up to date.
class LayoutTest : public UiFixture {};

// The rows with a height add up to 30 + 34 + 72 + 73 + 60 = 269, so license_row, which has none,
// gets the other 91 of 360 pixels. The hidden label and the floating one take no room in that sum.
TEST_F(LayoutTest, SampleSkinBoxes) {
  auto w = Open(R"(<Window size="650,360">
  <VerticalLayout name="root">
    <HorizontalLayout name="title_row" height="30">
      <Control name="title_gap"/>
      <HorizontalLayout name="title_btns" width="75" inset="20,10,0,0" childpadding="5">
        <Button name="minbtn" width="20" height="20"/>
        <Button name="closebtn" width="20" height="20"/>
      </HorizontalLayout>
    </HorizontalLayout>
    <Control name="gap" height="34"/>
    <Control name="logo" height="72" padding="289,0,289,0"/>
    <VerticalLayout name="block" height="73">
      <Label name="text_product_name" height="30" align="center"/>
      <Label name="text_fail_retry" height="20" padding="0,16,0,0"/>
    </VerticalLayout>
    <HorizontalLayout name="install_row" height="60">
      <Control/>
      <Button name="install_btn" width="200" height="40"/>
      <Control/>
    </HorizontalLayout>
    <HorizontalLayout name="license_row" childvalign="center">
      <Control width="30"/>
      <CheckBox name="license_checkbox" width="20" height="20"/>
      <Control width="6"/>
      <Text name="license_link" width="420"/>
      <Button name="install_setting" height="20"/>
      <Control width="30"/>
    </HorizontalLayout>
    <Label name="floater" float="true" pos="10,300,110,320"/>
    <Label name="hidden" height="500" visible="false"/>
  </VerticalLayout>
</Window>)");
  // In install_row the two unnamed controls share 650 - 200 = 450 pixels, so the button starts at
  // 225. The 20 pixel check box is centred in a row of 91 by whole division, (91 - 20) / 2 = 35,
  // which puts its top at 269 + 35 = 304.
  struct Case {
    const char* name;
    Rect box;
  } cases[] = {
      {"root", {0, 0, 650, 360}},
      {"title_row", {0, 0, 650, 30}},
      {"title_gap", {0, 0, 575, 30}},
      {"title_btns", {575, 0, 650, 30}},
      {"minbtn", {595, 10, 615, 30}},
      {"closebtn", {620, 10, 640, 30}},
      {"gap", {0, 30, 650, 64}},
      {"logo", {289, 64, 361, 136}},
      {"block", {0, 136, 650, 209}},
      {"text_product_name", {0, 136, 650, 166}},
      {"text_fail_retry", {0, 182, 650, 202}},
      {"install_row", {0, 209, 650, 269}},
      {"install_btn", {225, 209, 425, 249}},
      {"license_row", {0, 269, 650, 360}},
      {"license_checkbox", {30, 304, 50, 324}},
      {"license_link", {56, 269, 476, 360}},
      {"install_setting", {476, 304, 620, 324}},
      {"floater", {10, 300, 110, 320}},
  };
  for (const auto& c : cases) {
    ui::Control* ctl = w->FindControl(c.name);
    ASSERT_NE(ctl, nullptr) << c.name;
    const Rect& r = ctl->Pos();
    EXPECT_EQ(r, c.box) << c.name << " got " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST_F(LayoutTest, AlignmentAndLimits) {
  auto w = Open(R"(<Window size="300,200">
  <VerticalLayout childalign="center">
    <Control name="centred" width="100" height="20"/>
    <HorizontalLayout height="40" childalign="right">
      <Control name="right_a" width="50"/>
      <Control name="right_b" width="50"/>
    </HorizontalLayout>
    <HorizontalLayout height="40">
      <Control name="capped" maxwidth="60"/>
      <Control name="rest"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)");
  EXPECT_EQ(w->FindControl("centred")->Pos(), (Rect{100, 0, 200, 20}));
  EXPECT_EQ(w->FindControl("right_a")->Pos(), (Rect{200, 20, 250, 60}));
  EXPECT_EQ(w->FindControl("right_b")->Pos(), (Rect{250, 20, 300, 60}));
  // An even split would give 150 each. The cap holds the first at 60, and its neighbour gets the
  // rest, 240.
  EXPECT_EQ(w->FindControl("capped")->Pos(), (Rect{0, 60, 60, 100}));
  EXPECT_EQ(w->FindControl("rest")->Pos(), (Rect{60, 60, 300, 100}));
}

TEST_F(LayoutTest, ScrollingPanelWithRunTimeHeight) {
  auto w = Open(R"(<Window size="650,200">
  <VerticalLayout name="panel" inset="30,20,30,20" vscrollbar="true">
    <VerticalLayout name="license_text_layout" height="1590">
      <Text name="license_text" width="580" text="Licence"/>
    </VerticalLayout>
  </VerticalLayout>
</Window>)");
  auto* panel = w->Find<ui::Container>("panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->HasScrollBar());
  // The insets leave 200 - 20 - 20 = 160 pixels of view, and the range is the part of the content
  // beyond that.
  EXPECT_EQ(panel->ScrollRange(), 1590 - 160);
  ui::Control* inner = w->FindControl("license_text_layout");
  EXPECT_EQ(inner->Pos().top, 20);
  // The wheel scrolls 50 pixels a notch and stops at the ends.
  w->Wheel({300, 100}, -2);
  EXPECT_EQ(panel->ScrollPos(), 100);
  w->Render();
  EXPECT_EQ(inner->Pos().top, 20 - 100);
  // Ten notches ask for 500 pixels where only 100 remain. Stopping at 0 also puts the thumb back
  // at the top, where the drag below takes hold of it.
  w->Wheel({300, 100}, 10);
  EXPECT_EQ(panel->ScrollPos(), 0);
  // Dragging the thumb to the bottom reaches the end.
  ui::Rect bar{panel->Pos().right - 30 - 8, 20, panel->Pos().right - 30, 180};
  ui::Point grab{bar.left + 4, bar.top + 5};
  w->MouseButton(grab, true);
  // The mouse ends at 425, far below the track's end at 180 and outside the window, so the
  // position has to be held at the end of the range.
  w->MoveMouse({grab.x, grab.y + 400});
  w->MouseButton({grab.x, grab.y + 400}, false);
  EXPECT_EQ(panel->ScrollPos(), panel->ScrollRange());
  // A shorter licence shrinks the range; the position follows.
  inner->SetFixedHeight(1095 + 170);
  w->Render();
  EXPECT_EQ(panel->ScrollRange(), 1265 - 160);
  EXPECT_EQ(panel->ScrollPos(), 1265 - 160);
  // 100 pixels fit into the view of 160, so the bar goes. The position must return to 0 with it,
  // or the content would stay shifted with no bar to bring it back.
  inner->SetFixedHeight(100);
  w->Render();
  EXPECT_FALSE(panel->HasScrollBar());
  EXPECT_EQ(panel->ScrollPos(), 0);
}

TEST_F(LayoutTest, ResizeKeepsTopLeftAndRelayouts) {
  auto w = Open(
      R"(<Window size="650,560"><VerticalLayout name="root"><Control name="upper" height="360"/><Control name="lower"/></VerticalLayout></Window>)");
  w->MoveTo({100, 50});
  w->Resize(650, 360);
  w->Render();
  EXPECT_EQ(w->Position(), (ui::Point{100, 50}));
  EXPECT_EQ(w->ClientSize(), (ui::Size{650, 360}));
  // The fixed 360 pixels of the upper control use up the window, so the lower one shrinks to 0 and
  // not below.
  EXPECT_EQ(w->FindControl("lower")->Pos().Height(), 0);
  w->Resize(650, 560);
  w->Render();
  EXPECT_EQ(w->FindControl("lower")->Pos(), (Rect{0, 360, 650, 560}));
}

}  // namespace
}  // namespace ui_test
