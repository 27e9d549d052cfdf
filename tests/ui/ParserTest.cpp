// Reading layout files: values, includes, and faults that must not stop the build.
#include <gtest/gtest.h>

#include <functional>

#include "UiFixture.h"
#include "ui/Attr.h"
#include "ui/Button.h"
#include "ui/Combo.h"
#include "ui/Label.h"
#include "ui/SkinParser.h"
#include "ui/TabLayout.h"
#include "ui/TextBox.h"
#include "ui/VerticalLayout.h"

namespace ui_test {
namespace {

using ui::Color;
using ui::Rect;

// Checks how layout text becomes values, controls and formatted text, and what happens to input
// that is wrong. The tests work from the inside out: single attribute values first, then whole
// files with fonts, includes and items, then the markup inside texts, and last sizes and includes
// far beyond reason. A value parser answers a fault with no result, while a layout file mostly
// keeps going: the bad part is dropped, clamped or left at its default, and a line is added to the
// skin's warnings. Only XML that is not well-formed, or a main file that is not found, gives no
// skin at all.
TEST(AttrTest, ColorsReadInEveryWrittenForm) {
  // Six digits get full opacity, so #e6e6e6 becomes ffe6e6e6. Eight digits carry the alpha in
  // front, with # or 0x before them and in either case. Five digits, colour names and an empty
  // text give no value.
  struct Case {
    const char* text;
    std::optional<uint32_t> argb;
  } cases[] = {
      {"#e6e6e6", 0xffe6e6e6},  {"#ff28bf74", 0xff28bf74}, {"#8028BF74", 0x8028bf74}, {"0xFF333333", 0xff333333},
      {"#12345", std::nullopt}, {"red", std::nullopt},     {"#gg0000", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = ui::ParseColor(c.text);
    // Both must agree on having a value before either is read. ASSERT ends the test here if they
    // do not.
    ASSERT_EQ(v.has_value(), c.argb.has_value()) << c.text;
    if (v) { EXPECT_EQ(v->argb, *c.argb) << c.text; }
  }
}

// One number stands for all four sides and blanks around numbers are ignored, but three numbers
// are refused. A size always needs both of its numbers.
TEST(AttrTest, RectanglesAndSizes) {
  EXPECT_EQ(ui::ParseRect("30,20,30,20"), (Rect{30, 20, 30, 20}));
  EXPECT_EQ(ui::ParseRect("1"), (Rect{1, 1, 1, 1}));
  EXPECT_EQ(ui::ParseRect(" 0, 0 ,0,310"), (Rect{0, 0, 0, 310}));
  EXPECT_FALSE(ui::ParseRect("1,2,3"));
  EXPECT_FALSE(ui::ParseRect("a,b,c,d"));
  EXPECT_EQ(ui::ParseSize("650,560"), (ui::Size{650, 560}));
  EXPECT_FALSE(ui::ParseSize("650"));
}

// A text without keys is taken as the file name itself. Backslashes become slashes in both forms,
// so a skin can be written with either.
TEST(AttrTest, ImagesPlainAndWithKeys) {
  auto plain = ui::ParseImage("skin\\backgroud.png");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->file, "skin/backgroud.png");
  auto full = ui::ParseImage(
      "file='skin\\Combo_nor.png' source='0,0,200,44' corner='2,2,28,2' fade='128' mask='#FFFF00FF' xtiled='true'");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->file, "skin/Combo_nor.png");
  EXPECT_EQ(full->source, (Rect{0, 0, 200, 44}));
  EXPECT_EQ(full->corner, (Rect{2, 2, 28, 2}));
  EXPECT_EQ(full->fade, 128);
  EXPECT_EQ(full->mask->argb, 0xffff00ffu);
  EXPECT_TRUE(full->xtiled);
  // One bad part refuses the whole image: a corner with two of four numbers, an unknown key, or a
  // quote that is not closed.
  EXPECT_FALSE(ui::ParseImage("file='a.png' corner='1,2'"));
  EXPECT_FALSE(ui::ParseImage("file='a.png' bogus='1'"));
  EXPECT_FALSE(ui::ParseImage("file='a.png"));
}

class ParserTest : public UiFixture {};

// Each attribute read back here differs from the value a control has without it, as far as the
// numbers show, and the text is a raw literal, so the backslash in the button's image path reaches
// the parser as written.
TEST_F(ParserTest, WindowAttributesFontsAndControlAttributes) {
  auto w = Open(R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="650,560" sizebox="4,4,6,6" caption="0,0,0,310" roundcorner="2,2" showshadow="false"
        linkcolor="#ff28bf74" linkhovercolor="#ffe18407">
  <Font id="0" name="Tahoma" size="14"/>
  <Font id="2" name="Tahoma" size="18" bold="true" default="true"/>
  <Font id="16" name="Tahoma" size="13" underline="true"/>
  <VerticalLayout name="root" inset="30,20,30,20" childpadding="4" bkcolor="#FFF7F7F7">
    <Label name="title" height="73" text="Quillmarch" font="2" textcolor="#333333" align="center" padding="0,16,0,0"/>
    <Button name="install_btn" width="200" height="40" textcolor="#FFFFFFFF" font="0" stateimage="skin\btn_install.png"
            enabled="false" tooltip="Install now"/>
    <Text name="license_link" width="420" markup="true" text="{a}Licence{/a}" visible="false"/>
  </VerticalLayout>
</Window>)");
  const ui::WindowSkin& s = w->Skin();
  EXPECT_TRUE(s.isWindow);
  EXPECT_EQ(s.size, (ui::Size{650, 560}));
  EXPECT_EQ(s.caption, (Rect{0, 0, 0, 310}));
  EXPECT_EQ(s.sizeBox, (Rect{4, 4, 6, 6}));
  EXPECT_EQ(s.roundCorner, (ui::Size{2, 2}));
  EXPECT_EQ(s.linkColor.argb, 0xff28bf74u);
  EXPECT_EQ(s.linkHoverColor.argb, 0xffe18407u);
  EXPECT_EQ(s.fonts.Get(2).size, 18);
  EXPECT_TRUE(s.fonts.Get(2).bold);
  EXPECT_TRUE(s.fonts.Get(16).underline);
  // An id that no font has falls back to the font marked as default, here the one with id 2.
  EXPECT_EQ(s.fonts.Get(-1).face, "Tahoma");  // the default font
  // The message after << is evaluated only when the check fails, so front() is called only on a
  // list that has a line in it.
  EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();

  auto* root = w->Find<ui::VerticalLayout>("root");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Inset(), (Rect{30, 20, 30, 20}));
  EXPECT_EQ(root->ChildPadding(), 4);
  EXPECT_EQ(root->BkColor().argb, 0xfff7f7f7u);
  auto* title = w->Find<ui::Label>("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Text(), "Quillmarch");
  EXPECT_EQ(title->FixedHeight(), 73);
  EXPECT_EQ(title->Padding(), (Rect{0, 16, 0, 0}));
  EXPECT_EQ(title->Font(), 2);
  auto* btn = w->Find<ui::Button>("install_btn");
  ASSERT_NE(btn, nullptr);
  EXPECT_FALSE(btn->IsEnabled());
  EXPECT_EQ(btn->Tooltip(), "Install now");
  EXPECT_EQ(btn->FixedWidth(), 200);
  // An invisible control is still built and can be found by its name.
  auto* link = w->Find<ui::TextBox>("license_link");
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->IsVisible());
  EXPECT_TRUE(link->IsMarkup());
}

// An included file may be a Window, which hands over its fonts and scroll bar style, or a bare
// layout, whose root becomes a child at the place of the Include, here a page of the tabs.
TEST_F(ParserTest, IncludesBringFontsStylesAndPages) {
  AddFile("scrollbar.xml",
          R"(<Window><Font id="7" name="Tahoma" size="10"/><ScrollBar width="12" thumbcolor="#ff00ff00"/></Window>)");
  AddFile("PageA.xml", R"(<VerticalLayout name="page_a"><Label name="in_a" text="A"/></VerticalLayout>)");
  // This file exists, so the second page below is missing because of how its path is written and
  // not for want of the file.
  AddFile("PageB.xml", R"(<Window><Font id="8" name="Tahoma" size="11"/><HorizontalLayout name="page_b"/></Window>)");
  auto w = Open(R"(<Window size="200,100">
  <Include source="scrollbar.xml"/>
  <TabLayout name="tabs" selectedid="1">
    <Include source="PageA.xml"/>
    <Include source="skin\..\PageB.xml"/>
  </TabLayout>
</Window>)");
  EXPECT_TRUE(w->Fonts().Has(7));
  EXPECT_EQ(w->Skin().scrollBars.count(""), 1u);
  EXPECT_EQ(w->Skin().scrollBars.at("").width, 12);
  EXPECT_NE(w->FindControl("in_a"), nullptr);
  auto* tabs = w->Find<ui::TabLayout>("tabs");
  ASSERT_NE(tabs, nullptr);
  // The selected index stays as written, although only the page with index 0 was built.
  EXPECT_EQ(tabs->CurSel(), 1);
  // "skin\..\PageB.xml" is not a path inside the archive's own names.
  EXPECT_EQ(tabs->Count(), 1u);
  EXPECT_FALSE(w->Skin().warnings.empty());
}

// Puts many faults into one file, to show that none of them keeps the others from being reported
// or the sound parts from being built.
TEST_F(ParserTest, FaultsAreLoggedAndTheRestBuilds) {
  AddFile("self.xml", R"(<VerticalLayout name="self_root"><Include source="self.xml"/></VerticalLayout>)");
  auto w = Open(R"(<Window size="200,100" wobble="3">
  <Font name="NoId" size="12"/>
  <VerticalLayout name="root">
    <Gizmo name="unknown_control"><Button name="inside_unknown"/></Gizmo>
    <Button name="ok_button" height="abc" sparkle="yes" width="40"/>
    <Include source="missing.xml"/>
    <Include source="self.xml"/>
    <Label name="after"><Button name="child_of_label"/></Label>
  </VerticalLayout>
</Window>)");
  const auto& warnings = w->Skin().warnings;
  // Looks for a piece of a warning in any line, so the tests depend neither on the order of the
  // warnings nor on the line numbers in them.
  auto mentions = [&](const std::string& needle) {
    for (auto& line : warnings)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(mentions("unknown Window attribute 'wobble'"));
  EXPECT_TRUE(mentions("Font without a usable id"));
  EXPECT_TRUE(mentions("unknown control <Gizmo>"));
  EXPECT_TRUE(mentions("bad value 'abc' for attribute 'height'"));
  EXPECT_TRUE(mentions("unknown attribute 'sparkle'"));
  EXPECT_TRUE(mentions("'missing.xml' not found"));
  EXPECT_TRUE(mentions("includes itself"));
  EXPECT_TRUE(mentions("test.xml:"));  // file and line in every line
  // An unknown control takes everything inside it along, so its button is not moved up to the
  // parent.
  EXPECT_EQ(w->FindControl("inside_unknown"), nullptr);
  auto* ok = w->FindControl("ok_button");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->FixedHeight(), 0);  // the bad value keeps the default
  EXPECT_EQ(ok->FixedWidth(), 40);
  // The file is built once. Only the Include inside it, which would lead back to the same file, is
  // refused.
  EXPECT_NE(w->FindControl("self_root"), nullptr);
  // A label holds no children: the label itself stays and the button in it is dropped.
  EXPECT_NE(w->FindControl("after"), nullptr);
  EXPECT_EQ(w->FindControl("child_of_label"), nullptr);
}

TEST_F(ParserTest, BadXmlBuildsNothingAndSaysWhy) {
  ui::MemorySkinSource src;
  std::string error;
  // The closing Window tag meets a VerticalLayout that is still open. Unlike an unknown control
  // this leaves no tree to build from, so the result is null and the error names the file and the
  // reason.
  EXPECT_EQ(ui::ParseSkinText(src, "<Window><VerticalLayout></Window>", "broken.xml", &error), nullptr);
  EXPECT_NE(error.find("broken.xml"), std::string::npos);
  EXPECT_NE(error.find("not well-formed"), std::string::npos);
  EXPECT_EQ(ui::ParseSkinFile(src, "absent.xml", &error), nullptr);
  EXPECT_NE(error.find("not found"), std::string::npos);
  // A window refuses to be created from it, without crashing.
  AddFile("broken.xml", "<Window><VerticalLayout></Window>");
  // Built by hand and not through Open, because here Create is expected to fail.
  RecordingWindow w;
  EXPECT_FALSE(w.Create("broken.xml"));
}

TEST_F(ParserTest, FragmentsAndComboItems) {
  ui::MemorySkinSource src;
  auto lang = ui::ParseSkinText(src, R"(<VerticalLayout><VerticalLayout name="language_english">
    <VerticalLayout name="install_page"><Label name="install_btn" text="Install"/></VerticalLayout>
    <VerticalLayout name="message_page"><Label name="YesText" text="Yes"/></VerticalLayout>
  </VerticalLayout></VerticalLayout>)",
                                "language/language_english.xml");
  ASSERT_NE(lang, nullptr);
  // The root element decides: a file that starts with a layout is a fragment, with a root control
  // but no window of its own.
  EXPECT_FALSE(lang->isWindow);
  auto* page = lang->root->FindControl("message_page");
  ASSERT_NE(page, nullptr);
  // The search starts at the page and not at the root, so it finds the text that belongs to this
  // page.
  EXPECT_EQ(page->FindControl("YesText")->Text(), "Yes");

  auto w = Open(R"(<Window size="300,200"><VerticalLayout>
    <Combo name="language_combox" height="28" dropboxsize="300,300">
      <Item text=" English" tooltip="English" visible="false"/>
      <Item text=" 日本語" visible="false"/>
      <Item text=" 简体中文" tooltip="简体中文" selected="true"/>
    </Combo></VerticalLayout></Window>)");
  auto* combo = w->Find<ui::Combo>("language_combox");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->ItemCount(), 3u);
  // Indexes count hidden entries too: the two hidden ones are 0 and 1, so the selected entry is 2.
  EXPECT_EQ(combo->CurSel(), 2);
  // The combo shows the text of the selected entry just as written, with its leading blank.
  EXPECT_EQ(combo->Text(), " 简体中文");
  EXPECT_FALSE(combo->Item(0)->visible);
  EXPECT_EQ(combo->Item(0)->tooltip, "English");
}

// Tags leave the text and become ranges over what remains. In the second case f and c make two
// spans, then f, u and c three more, which gives 5, while a is counted as a link and not as a
// span.
TEST(MarkupTest, TagsBecomeRangesAndStrayTagsVanish) {
  // A doubled brace gives one literal brace, {n} gives a line break, and a brace that is never
  // closed stays in the text. Unknown tags, stray closing tags and a colour that cannot be read
  // vanish without a span, but the words between them are kept. A tag left open runs to the end of
  // the text.
  struct Case {
    const char* source;
    const char* text;
    size_t spans, links;
  } cases[] = {
      {"{f 1}You have installed it.{/c}{/f}", "You have installed it.", 1, 0},
      {"{f 1}{c #000000}I've read{/c}{/f} {f 1}{a}{u}{c #8372FF}Licence{/c}{/u}{/a}{/f}", "I've read Licence", 5, 1},
      {"line{n}next", "line\nnext", 0, 0},
      {"{{literal}", "{literal}", 0, 0},
      {"{zz 3}kept{/zz}", "kept", 0, 0},
      {"{c nonsense}x{/c}", "x", 0, 0},
      {"open {b}to the end", "open to the end", 1, 0},
      {"brace { alone", "brace { alone", 0, 0},
      {"%0.f%%", "%0.f%%", 0, 0},
  };
  for (const auto& c : cases) {
    ui::FormattedText t = ui::ParseMarkup(c.source);
    EXPECT_EQ(t.text, c.text) << c.source;
    EXPECT_EQ(t.spans.size(), c.spans) << c.source;
    EXPECT_EQ(t.links.size(), c.links) << c.source;
  }
  auto link = ui::ParseMarkup("{f 1}read {a https://example.invalid/eula}the licence{/a}{/f}");
  ASSERT_EQ(link.links.size(), 1u);
  EXPECT_EQ(link.links[0].value, "https://example.invalid/eula");
  // The range counts positions in the text without its tags: "read " takes 0 to 4, so the link
  // starts at 5 and ends before 16, 11 characters later.
  EXPECT_EQ(link.text.substr(link.links[0].start, link.links[0].end - link.links[0].start), "the licence");
  auto plain = ui::ParseMarkup("{a}click{/a}");
  // A link without a value of its own sends its visible text instead.
  EXPECT_EQ(plain.links[0].value, "click");
  EXPECT_FALSE(plain.links[0].hasColor);
  // A colour set inside the link is marked on the link itself, which tells it apart from one that
  // has no colour of its own.
  EXPECT_TRUE(ui::ParseMarkup("{a}{c #ff0000}x{/c}{/a}").links[0].hasColor);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// Two kinds of limit meet here. A window that is too wide is cut to 8192 and keeps its good height
// of 50, while a font size out of range is not cut but dropped for the default.
TEST_F(ParserTest, HostileValuesAreBoundedAndMalformedTagsHarmless) {
  auto w = Open(R"(<Window size="100000,50"><Font id="0" name="x" size="99999"/><VerticalLayout>
    <Text name="t" height="40" markup="true" text="{x 99999999}{f -5}{c #}{a{/a}}{/}{ {p}{n}{f 0"/>
  </VerticalLayout></Window>)");
  EXPECT_EQ(w->ClientSize(), (ui::Size{8192, 50}));
  EXPECT_EQ(w->Fonts().Get(0).size, 12);  // the bad size keeps the default
  ui::Control* t = w->FindControl("t");
  ASSERT_NE(t, nullptr);
  w->Render();  // lays out and paints without faults
  // Markup is on for this control, so each text goes through the tag parser again: lone and
  // doubled braces, tags cut short, an empty link, a negative number and more closing tags than
  // opening ones. Rendering after each one also takes the result through layout and painting.
  for (const char* text : {"{", "{/", "{}", "}{", "{a", "{a}{/a}", "{x -3}", "{c #12345678}{/c}{/c}{/c}", "{{{{"}) {
    t->SetText(text);
    w->Render();
  }
  bool warned = false;
  for (auto& line : w->Skin().warnings) warned = warned || line.find("'size'") != std::string::npos;
  EXPECT_TRUE(warned);
}

// A few short files that include each other with counts would multiply into 10^8
// controls: building stops at the window's budget, with a warning.
TEST_F(ParserTest, IncludesThatMultiplyStopAtTheControlBudget) {
  // Each file multiplies the next by 100, and with the count in the window that makes 100 * 100 *
  // 100 * 100 labels. No file includes itself, so the check for loops does not stop this and the
  // budget has to.
  AddFile("a.xml", R"(<HorizontalLayout><Include source="b.xml" count="100"/></HorizontalLayout>)");
  AddFile("b.xml", R"(<HorizontalLayout><Include source="c.xml" count="100"/></HorizontalLayout>)");
  AddFile("c.xml", R"(<HorizontalLayout><Include source="d.xml" count="100"/></HorizontalLayout>)");
  AddFile("d.xml", R"(<Label text="x"/>)");
  auto w = Open(
      R"(<Window size="200,100"><VerticalLayout name="root"><Include source="a.xml" count="100"/></VerticalLayout></Window>)");
  size_t controls = 0;
  // Counts the controls that were really built, by walking the tree from the root.
  w->FindControl("root")->ForEach([&](ui::Control&) { ++controls; });
  EXPECT_LE(controls, 10000u);
  EXPECT_GE(controls, 1000u);  // what fits the budget is built
  size_t stopped = 0;
  for (auto& line : w->Skin().warnings) stopped += line.find("building stopped") != std::string::npos;
  // One line for the whole build: the includes still waiting when the budget runs out must not
  // each add their own.
  EXPECT_EQ(stopped, 1u);
}

// Geometry near the limits of int, or far beyond any screen, is clamped when read,
// so layout sums cannot overflow and the painter never strokes a giant border.
TEST_F(ParserTest, HugeGeometryIsClampedWhenRead) {
  // Each case pairs attributes for one label with a check on it. Where the check just returns
  // true, the case is about getting through parsing, layout and painting, and about the warning.
  struct Case {
    const char* attributes;
    std::function<bool(ui::Control&)> check;
  } cases[] = {
      {R"(bordersize="100000000" bordercolor="#ff0000")", [](ui::Control&) { return true; }},
      {R"(width="2147483647" height="2147483647")", [](ui::Control& c) { return c.FixedWidth() == ui::MAX_GEOMETRY; }},
      {R"(padding="2147483647,2147483647,-2147483648,2147483647")", [](ui::Control&) { return true; }},
      {R"(borderround="2147483647,2147483647" bordersize="3")", [](ui::Control&) { return true; }},
      {R"(minwidth="-2147483648" maxwidth="2147483647")", [](ui::Control&) { return true; }},
  };
  for (const auto& c : cases) {
    // The label stands next to another of the largest int width, in a row whose child padding is
    // that large too. Two such numbers added in a 32-bit int would overflow, so the values must be
    // cut before the layout adds them up.
    auto w =
        Open(std::string(
                 R"(<Window size="200,100" roundcorner="2147483647,5"><HorizontalLayout childpadding="2147483647">)") +
             R"(<Label name="a" )" + c.attributes + R"(/><Label name="b" width="2147483647" text="b"/>)" +
             R"(</HorizontalLayout></Window>)");
    ui::Control* a = w->FindControl("a");
    ASSERT_NE(a, nullptr) << c.attributes;
    EXPECT_TRUE(c.check(*a)) << c.attributes;
    w->Render();  // lays out and paints without faults
    bool warned = false;
    for (auto& line : w->Skin().warnings) warned = warned || line.find("clamped to") != std::string::npos;
    EXPECT_TRUE(warned) << c.attributes;
  }
  // The single number is spread over the four sides and each side is held at the limit.
  EXPECT_EQ(ui::ParseRect("99999999"), (Rect{ui::MAX_GEOMETRY, ui::MAX_GEOMETRY, ui::MAX_GEOMETRY, ui::MAX_GEOMETRY}));
  // 5 is cut to 4 and -3 is raised to 0. When all numbers are within the limits, as in the next
  // line, there is no result, which tells the caller that nothing had to change.
  EXPECT_EQ(ui::ClampIntegers("5,-3", 0, 4), "4,0");
  EXPECT_FALSE(ui::ClampIntegers("1,2", 0, 4));
}

}  // namespace
}  // namespace ui_test
