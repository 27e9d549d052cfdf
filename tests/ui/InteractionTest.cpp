// Clicks, selections, typing and focus, as the program's handlers see them.
#include <gtest/gtest.h>

#include <functional>

#include "UiFixture.h"
#include "support/ManualClock.h"
#include "ui/CheckBox.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/TabLayout.h"

namespace ui_test {
namespace {

using Log = std::vector<std::string>;

class InteractionTest : public UiFixture {};

const char* const CONTROLS = R"(<Window size="400,300" caption="0,0,0,30" linkcolor="#ff28bf74">
  <VerticalLayout>
    <Control name="caption_area" height="30"/>
    <HorizontalLayout height="30">
      <Button name="btn_yes" width="80" text="Yes"/>
      <Button name="btn_off" width="80" text="Off" enabled="false"/>
      <CheckBox name="license_checkbox" width="20" selected="true"/>
      <Option name="dot1" width="20" group="image_play_option" selected="true"/>
      <Option name="dot2" width="20" group="image_play_option"/>
      <Option name="dot3" width="20" group="image_play_option"/>
    </HorizontalLayout>
    <Text name="license_link" height="30" markup="true" text="{f 0}I agree to the {a eula}Licence Agreement{/a}{/f}"/>
    <TabLayout name="set_layout" height="40" selectedid="1">
      <Button name="page0_btn" text="zero"/>
      <Button name="page1_btn" text="one"/>
    </TabLayout>
    <Combo name="language_combox" height="28" dropboxsize="300,100">
      <Item text=" English"/>
      <Item text=" 日本語" visible="false"/>
      <Item text=" 简体中文"/>
      <Item text=" Español"/>
      <Item text=" Deutsch"/>
      <Item text=" Français"/>
    </Combo>
    <Edit name="install_file_path_edit" height="28" maxchar="12"/>
    <Control/>
  </VerticalLayout>
</Window>)";

TEST_F(InteractionTest, NotifyComesFirstThenTheMessageMap) {
  auto w = Open(CONTROLS);
  Log order;
  w->AddNotifyHandler("click", [&](ui::Notification& n) { order.push_back("map-click:" + n.senderName); });
  w->AddNotifyHandler(
      "click", [&](ui::Notification& n) { order.push_back("map-yes-only"); }, "btn_yes");
  EXPECT_TRUE(w->ClickControl("btn_yes"));
  EXPECT_EQ(w->log, (Log{"click:btn_yes"}));
  EXPECT_EQ(order, (Log{"map-click:btn_yes", "map-yes-only"}));
  // A disabled button cannot be clicked and sends nothing.
  EXPECT_FALSE(w->ClickControl("btn_off"));
  EXPECT_EQ(w->log.size(), 1u);
}

TEST_F(InteractionTest, OptionGroupsAndCheckBoxes) {
  auto w = Open(CONTROLS);
  auto* dot1 = w->Find<ui::Option>("dot1");
  auto* dot2 = w->Find<ui::Option>("dot2");
  auto* box = w->Find<ui::CheckBox>("license_checkbox");
  ASSERT_TRUE(dot1 && dot2 && box);
  EXPECT_TRUE(dot1->IsSelected());
  ASSERT_TRUE(w->ClickControl("dot2"));
  EXPECT_EQ(w->log, (Log{"selectchanged:dot1", "selectchanged:dot2", "click:dot2"}));
  EXPECT_FALSE(dot1->IsSelected());
  EXPECT_TRUE(dot2->IsSelected());
  w->log.clear();
  // Clicking the selected option of a group changes nothing.
  ASSERT_TRUE(w->ClickControl("dot2"));
  EXPECT_EQ(w->log, (Log{"click:dot2"}));
  w->log.clear();
  // Selecting from the program notifies the same way (the slideshow relies on it).
  w->Find<ui::Option>("dot3")->SetSelected(true);
  EXPECT_EQ(w->log, (Log{"selectchanged:dot2", "selectchanged:dot3"}));
  w->log.clear();
  ASSERT_TRUE(w->ClickControl("license_checkbox"));
  EXPECT_FALSE(box->IsChecked());
  ASSERT_TRUE(w->ClickControl("license_checkbox"));
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(w->log, (Log{"selectchanged:license_checkbox", "click:license_checkbox", "selectchanged:license_checkbox",
                         "click:license_checkbox"}));
  // The skin's initial state sends nothing.
  box->SetCheck(false, false);
  EXPECT_EQ(w->log.size(), 4u);
}

TEST_F(InteractionTest, TabPagesShowOnlyTheSelectedPage) {
  auto w = Open(CONTROLS);
  auto* tabs = w->Find<ui::TabLayout>("set_layout");
  EXPECT_FALSE(w->FindControl("page0_btn")->IsShown());
  EXPECT_TRUE(w->FindControl("page1_btn")->IsShown());
  EXPECT_FALSE(w->ClickControl("page0_btn"));
  EXPECT_TRUE(tabs->SelectItem(0));
  EXPECT_TRUE(w->ClickControl("page0_btn"));
  EXPECT_FALSE(w->ClickControl("page1_btn"));
  EXPECT_FALSE(tabs->SelectItem(2));
  EXPECT_EQ(tabs->CurSel(), 0);
  EXPECT_EQ(w->log, (Log{"click:page0_btn"}));
}

TEST_F(InteractionTest, LinksSendTheirValue) {
  auto w = Open(CONTROLS);
  ASSERT_TRUE(w->ClickLink("license_link"));
  EXPECT_EQ(w->log, (Log{"link:license_link"}));
  EXPECT_EQ(w->links, (Log{"eula"}));
  // A click on the plain part of the text is no link.
  ui::Control* t = w->FindControl("license_link");
  w->ClickAt({t->Pos().left + 2, t->Pos().Center().y});
  EXPECT_EQ(w->log.size(), 1u);
}

TEST_F(InteractionTest, ComboSelectionByMouseAndKeys) {
  auto w = Open(CONTROLS);
  auto* combo = w->Find<ui::Combo>("language_combox");
  EXPECT_EQ(combo->CurSel(), -1);
  ASSERT_TRUE(w->ChooseComboItem("language_combox", 2));
  EXPECT_EQ(combo->CurSel(), 2);
  EXPECT_FALSE(combo->IsDropped());
  EXPECT_EQ(w->log, (Log{"itemselect:language_combox"}));
  // An entry far down the list is scrolled to.
  ASSERT_TRUE(w->ChooseComboItem("language_combox", 5));
  EXPECT_EQ(combo->CurSel(), 5);
  // A hidden entry cannot be chosen.
  EXPECT_FALSE(w->ChooseComboItem("language_combox", 1));
  EXPECT_FALSE(combo->SelectItem(1));
  EXPECT_EQ(combo->CurSel(), 5);
  // Keys move over visible entries only: up from 5 goes 4, 3, 2, then 0 (1 is hidden).
  w->SetFocus(combo);
  w->log.clear();
  for (int i = 0; i < 5; ++i) w->PressKey(ui::KEY_UP);
  EXPECT_EQ(combo->CurSel(), 0);
  EXPECT_EQ(w->log.size(), 4u);
  // Open with Enter, move, choose with Enter.
  w->PressKey(ui::KEY_RETURN);
  EXPECT_TRUE(combo->IsDropped());
  w->PressKey(ui::KEY_DOWN);
  w->PressKey(ui::KEY_RETURN);
  EXPECT_FALSE(combo->IsDropped());
  EXPECT_EQ(combo->CurSel(), 2);
  // A click elsewhere closes an open list without choosing.
  ASSERT_TRUE(w->ClickControl("language_combox"));
  EXPECT_TRUE(combo->IsDropped());
  w->ClickAt({390, 5});
  EXPECT_FALSE(combo->IsDropped());
  EXPECT_EQ(combo->CurSel(), 2);
}

TEST_F(InteractionTest, EditTypingSelectionClipboard) {
  auto w = Open(CONTROLS);
  auto* edit = w->Find<ui::Edit>("install_file_path_edit");
  ASSERT_TRUE(w->ClickControl("install_file_path_edit"));
  EXPECT_EQ(w->Focused(), edit);
  w->TypeText("/opt/Ä");
  EXPECT_EQ(edit->Text(), "/opt/Ä");
  w->PressKey(ui::KEY_BACKSPACE);  // removes the whole two-byte character
  EXPECT_EQ(edit->Text(), "/opt/");
  w->TypeText("Orvandeline-long");  // maxchar 12 cuts the rest
  EXPECT_EQ(edit->Text(), "/opt/Orvande");
  w->PressKey(ui::KEY_HOME);
  w->PressKey(ui::KEY_RIGHT, ui::MOD_SHIFT);
  w->PressKey(ui::KEY_RIGHT, ui::MOD_SHIFT);
  w->PressKey(ui::KEY_RIGHT, ui::MOD_SHIFT);
  w->PressKey(ui::KEY_RIGHT, ui::MOD_SHIFT);
  EXPECT_EQ(edit->Selection(), (std::pair<size_t, size_t>{0, 4}));
  w->PressKey(ui::KEY_X, ui::MOD_CTRL);
  EXPECT_EQ(edit->Text(), "/Orvande");
  w->PressKey(ui::KEY_END);
  w->PressKey(ui::KEY_V, ui::MOD_CTRL);
  EXPECT_EQ(edit->Text(), "/Orvande/opt");
  w->PressKey(ui::KEY_A, ui::MOD_CTRL);
  w->TypeText("x");
  EXPECT_EQ(edit->Text(), "x");
  size_t changes = std::count(w->log.begin(), w->log.end(), "textchanged:install_file_path_edit");
  EXPECT_EQ(changes, 6u);
  w->Render();  // paints caret and selection without faults
}

TEST_F(InteractionTest, TabOrderAndEnter) {
  auto w = Open(CONTROLS);
  w->PressKey(ui::KEY_TAB);
  EXPECT_EQ(w->Focused(), w->FindControl("btn_yes"));
  w->PressKey(ui::KEY_RETURN);
  EXPECT_EQ(w->log, (Log{"click:btn_yes"}));
  w->PressKey(ui::KEY_TAB);  // the disabled button is skipped
  EXPECT_EQ(w->Focused(), w->FindControl("license_checkbox"));
  w->PressKey(ui::KEY_TAB, ui::MOD_SHIFT);
  EXPECT_EQ(w->Focused(), w->FindControl("btn_yes"));
}

// The box of the pixels of a frame that pass `is`, inside `within`.
ui::Rect PixelsBox(cairo_surface_t* frame, const ui::Rect& within, const std::function<bool(uint32_t)>& is) {
  ui::Rect box{within.right, within.bottom, within.left, within.top};
  for (int y = within.top; y < within.bottom; ++y)
    for (int x = within.left; x < within.right; ++x)
      if (is(PixelAt(frame, x, y)))
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
  return box;
}

// The keyboard's focus mark goes around what is drawn: a link that wraps is marked on
// all its lines, a button drawn as its text alone as wide as its text.
TEST_F(InteractionTest, FocusRingFollowsTheDrawnText) {
  auto w = Open(R"(<Window size="400,200" bkcolor="#ffffffff" focuscolor="#ffff0000" linkcolor="#ff0000ff">
    <VerticalLayout>
      <Control height="10"/>
      <Button name="setting" height="24" width="300" padding="20,0,0,0" text="Install Setting" align="right"
              textcolor="#ff000000"/>
      <Control height="20"/>
      <Text name="advice" height="80" width="240" padding="20,0,0,0" markup="true" wordwrap="true"
            textcolor="#ff000000" text="Or {a}download the installation package file of the product{/a} yourself."/>
    </VerticalLayout></Window>)");
  auto red = [](uint32_t p) { return ((p >> 16) & 0xff) > 160 && ((p >> 8) & 0xff) < 110 && (p & 0xff) < 110; };
  auto blue = [](uint32_t p) { return (p & 0xff) > 160 && ((p >> 16) & 0xff) < 110 && ((p >> 8) & 0xff) < 110; };
  auto dark = [](uint32_t p) { return ((p >> 16) & 0xff) < 100 && ((p >> 8) & 0xff) < 100 && (p & 0xff) < 100; };
  const ui::Rect all{0, 0, 400, 200};
  ui::Control* setting = w->FindControl("setting");
  auto* advice = static_cast<ui::TextControl*>(w->FindControl("advice"));
  const ui::Rect around = setting->Pos().Deflate({-8, -8, -8, -8}).Intersect(all);
  const ui::Rect text = PixelsBox(w->Render(), around, dark);
  const ui::Rect link = PixelsBox(w->Render(), advice->Pos(), blue);
  ASSERT_FALSE(text.IsEmpty());
  ASSERT_FALSE(link.IsEmpty());
  const auto firstLine = advice->LinkExtent(0);
  ASSERT_TRUE(firstLine);
  ASSERT_GT(link.Height(), firstLine->Height() * 3 / 2) << "the link is drawn on more than one line";

  w->PressKey(ui::KEY_TAB);
  ASSERT_EQ(w->Focused(), setting);
  ASSERT_TRUE(w->ShowsFocusRing());
  const ui::Rect ring = PixelsBox(w->Render(), around, red);
  ASSERT_FALSE(ring.IsEmpty());
  // Around the text, a few pixels off, not around the button's whole width.
  for (auto [edge, outside] : {std::pair{text.left - ring.left, "left"},
                               {ring.right - text.right, "right"},
                               {text.top - ring.top, "top"},
                               {ring.bottom - text.bottom, "bottom"}}) {
    EXPECT_GE(edge, 1) << outside;
    EXPECT_LE(edge, 12) << outside;
  }

  w->PressKey(ui::KEY_TAB);
  ASSERT_EQ(w->Focused(), advice);
  const ui::Rect linkRing = PixelsBox(w->Render(), all, red);
  ASSERT_FALSE(linkRing.IsEmpty());
  // Every drawn line of the link inside the mark.
  EXPECT_LT(linkRing.left, link.left);
  EXPECT_LT(linkRing.top, link.top);
  EXPECT_GT(linkRing.right, link.right);
  EXPECT_GT(linkRing.bottom, link.bottom);
  EXPECT_LE(linkRing.right, advice->Pos().right + 6);
}

TEST_F(InteractionTest, DraggingTheCaptionMovesTheWindow) {
  auto w = Open(CONTROLS);
  w->MoveTo({100, 100});
  EXPECT_TRUE(w->IsCaptionPoint({200, 10}));
  EXPECT_FALSE(w->IsCaptionPoint({200, 40}));
  w->MouseButton({200, 10}, true);
  w->MoveMouse({230, 25});
  w->MouseButton({230, 25}, false);
  EXPECT_EQ(w->Position(), (ui::Point{130, 115}));
  EXPECT_TRUE(w->log.empty());
}

TEST_F(InteractionTest, HoverAndPressStatesFollowTheMouse) {
  auto w = Open(CONTROLS);
  auto* btn = w->FindControl("btn_yes");
  w->MoveMouse(btn->Pos().Center());
  EXPECT_TRUE(btn->IsHot());
  w->MouseButton(btn->Pos().Center(), true);
  EXPECT_TRUE(btn->IsPushed());
  // Released outside: no click.
  w->MouseButton({390, 290}, false);
  EXPECT_FALSE(btn->IsPushed());
  EXPECT_FALSE(btn->IsHot());
  EXPECT_TRUE(w->log.empty());
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// The entries of an open list start at one edge, whatever their script (each begins
// with a blank, as the language list's do): the left one, or the right one in a window
// that runs right to left.
TEST_F(InteractionTest, ListEntriesOfAnyScriptStartAtOneEdge) {
  const std::vector<std::string> names{" English", " العربية", " Deutsch", " 日本語", " Русский",
                                       " हिंदी",    " ภาษาไทย", " 한국어",  " Türkçe"};
  std::string items;
  for (const std::string& name : names) items += "<Item text=\"" + name + "\" height=\"28\"/>";
  for (bool rtl : {false, true}) {
    auto w = Open(R"(<Window size="320,340" bkcolor="#ffffffff"><VerticalLayout>
      <Combo name="list" height="28" width="300" textcolor="#ff000000" dropboxsize="300,300">)" +
                  items + R"(</Combo><Control/></VerticalLayout></Window>)");
    w->SetRightToLeft(rtl);
    auto* combo = w->Find<ui::Combo>("list");
    ASSERT_TRUE(w->ClickControl("list"));
    ASSERT_TRUE(combo->IsDropped());
    cairo_surface_t* frame = w->Render();
    std::vector<int> edges;
    for (size_t i = 0; i < names.size(); ++i) {
      auto row = combo->ItemBox(i);
      ASSERT_TRUE(row) << names[i];
      // The first column with ink from the start side; rows are told apart by their
      // backgrounds, so only dark pixels count.
      int edge = -1;
      for (int k = 0; k < row->Width() && edge < 0; ++k) {
        const int x = rtl ? row->right - 1 - k : row->left + k;
        for (int y = row->top; y < row->bottom; ++y) {
          const uint32_t p = PixelAt(frame, x, y);
          if (((p >> 16) & 0xff) < 128 && ((p >> 8) & 0xff) < 128 && (p & 0xff) < 128) {
            edge = k;
            break;
          }
        }
      }
      ASSERT_GE(edge, 0) << names[i];
      edges.push_back(edge);
    }
    for (size_t i = 1; i < names.size(); ++i)
      EXPECT_NEAR(edges[0], edges[i], 1) << (rtl ? "right to left: " : "left to right: ") << names[i];
  }
}

TEST_F(InteractionTest, TooltipsAppearAfterTheMouseRests) {
  testing_support::ManualClock clock;
  testing_support::ScopedClock scoped(clock);
  auto w = Open(R"(<Window size="300,200" bkcolor="#ffffffff"><VerticalLayout>
    <Button name="btn" height="30" tooltip="Install now"/>
    <Combo name="language_combox" height="28"><Item text=" English" tooltip="English"/><Item text=" 简体中文" tooltip="简体中文"/></Combo>
    <Control/>
  </VerticalLayout></Window>)");
  auto& loop = ui::MessageLoop::Instance();
  w->MoveMouse(w->FindControl("btn")->Pos().Center());
  clock.Advance(ui::Window::TOOLTIP_DELAY_MS - 1);
  loop.RunUntilIdle();
  EXPECT_EQ(w->ShownTooltip(), "");
  clock.Advance(1);
  loop.RunUntilIdle();
  EXPECT_EQ(w->ShownTooltip(), "Install now");
  // Drawn below the mouse: dark text on the pale tooltip colour.
  ui::Point m = w->FindControl("btn")->Pos().Center();
  EXPECT_GT(InkPixels(w->Render(), ui::Rect{m.x, m.y + 20, std::min(300, m.x + 60), m.y + 36}, 0xffffffe1), 5);
  // Moving away hides it; a click hides it too.
  w->MoveMouse({150, 150});
  EXPECT_EQ(w->ShownTooltip(), "");
  // Entries of an open combo show theirs.
  ASSERT_TRUE(w->ClickControl("language_combox"));
  auto box = w->Find<ui::Combo>("language_combox")->ItemBox(1);
  ASSERT_TRUE(box);
  w->MoveMouse(box->Center());
  clock.Advance(ui::Window::TOOLTIP_DELAY_MS);
  loop.RunUntilIdle();
  EXPECT_EQ(w->ShownTooltip(), "简体中文");
}

}  // namespace
}  // namespace ui_test
