// What a screen reader gets from a window, read through ATK without a bus: which
// controls are exposed, their roles and names in reading order (left to right and right
// to left), and the reading order of boxes.
#include <algorithm>

#include "UiFixture.h"
#include "ui/Accessibility.h"

namespace {

using Lines = std::vector<std::string>;
using ui::accessibility::Box;

class AccessibilityTest : public ui_test::UiFixture {};

const char* PAGE = R"(<Window size="400,200">
  <VerticalLayout>
    <HorizontalLayout height="30">
      <Control/>
      <Button name="minbtn" width="20" height="20" accname="minimize_button"/>
      <Button name="closebtn" width="20" height="20" accname="close_button"/>
    </HorizontalLayout>
    <Control height="40" bkimage="logo.png"/>
    <Label name="title" height="20" text=" Product "/>
    <Label name="hidden" height="20" text="not shown" visible="false"/>
    <Label name="empty" height="20"/>
    <HorizontalLayout height="24">
      <CheckBox name="agree" width="20" acclabel="agree_text" selected="true"/>
      <Text name="agree_text" width="200" markup="true" text="I agree to the {a}licence{/a}"/>
      <Button name="go" width="80" text="Install"/>
    </HorizontalLayout>
    <HorizontalLayout height="24">
      <Label name="path_label" width="100" text="Folder:"/>
      <Edit name="path" width="200" acclabel="path_label" text="/opt/x"/>
    </HorizontalLayout>
    <Progress name="bar" height="6" min="0" max="100" value="30"/>
    <Label name="below" height="20" text="outside the window"/>
  </VerticalLayout>
</Window>)";

TEST_F(AccessibilityTest, ShownControlsInReadingOrderWithRolesAndNames) {
  auto w = Open(PAGE);
  w->Resize(400, 164);
  w->SetAccessibleNames([](const std::string& key) { return key == "close_button" ? "Close" : "Minimise"; });
  w->Render();
  // Pictures, containers, hidden and empty texts and what lies below the window are not
  // there; a picture-only button has its layout name, a check box and an edit the text
  // of their label.
  const Lines ltr{"frame|",
                  "  push button|Minimise",
                  "  push button|Close",
                  "  label|Product",
                  "  check box|I agree to the licence",
                  "  label|I agree to the licence",
                  "    link|licence",
                  "  push button|Install",
                  "  label|Folder:",
                  "  entry|Folder:",
                  "  progress bar|"};
  EXPECT_EQ(ui::accessibility::DescribeTree(*w), ltr);
  // Right to left the rows are laid out mirrored and read from the right: the reader
  // meets the controls in the same order.
  w->SetRightToLeft(true);
  w->Render();
  EXPECT_EQ(ui::accessibility::DescribeTree(*w), ltr);
  // A control that is hidden leaves the tree; one that is shown comes in.
  w->SetRightToLeft(false);
  w->FindControl("go")->SetVisible(false);
  w->FindControl("hidden")->SetVisible(true);
  w->Render();
  Lines now = ui::accessibility::DescribeTree(*w);
  EXPECT_EQ(std::count(now.begin(), now.end(), "  push button|Install"), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "  label|not shown"), 1);
}

TEST_F(AccessibilityTest, ReadingOrderOfBoxes) {
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    bool rtl;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {"rows top to bottom", {{0, 50, 10, 60}, {0, 0, 10, 10}, {0, 20, 10, 30}}, false, {1, 2, 0}},
      {"a row left to right", {{50, 0, 60, 20}, {0, 2, 10, 18}, {20, 4, 30, 16}}, false, {1, 2, 0}},
      {"a row right to left", {{50, 0, 60, 20}, {0, 2, 10, 18}, {20, 4, 30, 16}}, true, {0, 2, 1}},
      // A box that starts inside a row but mostly lies below it begins the next row.
      {"half below is the next row", {{100, 0, 110, 10}, {0, 8, 10, 30}}, false, {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::accessibility::ReadingOrder(c.boxes, c.rtl), c.order) << c.what;
}

}  // namespace
