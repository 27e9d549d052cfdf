// What a screen reader gets from a window, read through ATK without a bus: which
// controls are exposed, their roles and names in reading order (left to right and right
// to left), the reading order of boxes, and the keys a reader hears before the window.
#include <atk/atk.h>

#include <algorithm>

#include "UiFixture.h"
#include "support/FindAccessible.h"
#include "ui/Accessibility.h"
#include "ui/Container.h"
#include "ui/Edit.h"
#include "ui/RichEdit.h"
#include "ui/TextControl.h"
#include "ui/XKeys.h"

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

TEST_F(AccessibilityTest, LinkBoxIsTheBoxOfItsDrawnText) {
  auto w = Open(R"(<Window size="400,60"><VerticalLayout>
      <Text name="t" height="24" markup="true" text="I agree to the {a}licence agreement{/a}"/>
    </VerticalLayout></Window>)");
  auto* t = static_cast<ui::TextControl*>(w->FindControl("t"));
  auto link = t->LinkExtent(0);
  auto firstChar = t->LinkBox(0);
  ASSERT_TRUE(link && firstChar);
  // Readers show the link where it is drawn: from its first letter to its last, not the
  // click point of its first letter.
  EXPECT_EQ(link->left, firstChar->left);
  EXPECT_GT(link->Width(), 8 * firstChar->Width());
  EXPECT_LE(link->right, t->Pos().right);
  EXPECT_FALSE(t->LinkExtent(1));
}

std::string LineAtCaret(AtkText* text) {
  gint start = 0, end = 0;
  gchar* line =
      atk_text_get_string_at_offset(text, atk_text_get_caret_offset(text), ATK_TEXT_GRANULARITY_LINE, &start, &end);
  std::string out = line ? line : "";
  g_free(line);
  return out;
}

TEST_F(AccessibilityTest, AgreementIsReadLineByLineWithACaretThatScrollsTheView) {
  // Forty numbered paragraphs, the first one long enough to wrap in 200 pixels.
  std::string body = "The first paragraph is long enough to wrap onto three or more lines of this narrow text";
  for (int i = 2; i <= 40; ++i) body += "{n}Paragraph " + std::to_string(i);
  auto w = Open(R"(<Window size="300,200"><VerticalLayout>
      <Text name="link" height="24" markup="true" text="I agree to the {a}Example Licence{/a}"/>
      <VerticalLayout name="view" height="150" vscrollbar="true">
        <VerticalLayout height="900">
          <RichEdit name="licence" width="200" tabstop="true" acclabel="link" text=")" +
                body + R"("/>
        </VerticalLayout>
      </VerticalLayout>
    </VerticalLayout></Window>)");
  auto* rich = static_cast<ui::RichEdit*>(w->FindControl("licence"));
  auto* view = static_cast<ui::Container*>(w->FindControl("view"));
  ui::accessibility::DescribeTree(*w);
  AtkObject* obj = nullptr;
  {
    AtkObject* root = atk_get_root();
    ASSERT_TRUE(root);
    obj = testing_support::FindAccessible(root, [](AtkObject* o) { return atk_object_get_role(o) == ATK_ROLE_TEXT; });
  }
  ASSERT_TRUE(obj);
  // Named by the title of the link that opens it, a read-only Tab stop.
  EXPECT_STREQ(atk_object_get_name(obj), "Example Licence");
  // Its label is the link (readers say a label before the name), not the line around it.
  AtkRelationSet* relations = atk_object_ref_relation_set(obj);
  AtkRelation* labelled = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
  ASSERT_TRUE(labelled);
  GPtrArray* targets = atk_relation_get_target(labelled);
  ASSERT_EQ(targets->len, 1u);
  EXPECT_STREQ(atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, 0))), "Example Licence");
  EXPECT_EQ(atk_object_get_role(ATK_OBJECT(g_ptr_array_index(targets, 0))), ATK_ROLE_LINK);
  g_object_unref(relations);
  AtkStateSet* states = atk_object_ref_state_set(obj);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE));
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_READ_ONLY));
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_MULTI_LINE));
  g_object_unref(states);
  w->PressKey(ui::KEY_TAB);
  w->PressKey(ui::KEY_TAB);
  ASSERT_EQ(w->Focused(), rich);

  AtkText* text = ATK_TEXT(obj);
  EXPECT_EQ(atk_text_get_caret_offset(text), 0);
  // A line is what is drawn on one row: the wrapped paragraph gives several.
  const std::string first = LineAtCaret(text);
  EXPECT_EQ(first.rfind("The first paragraph", 0), 0u) << first;
  EXPECT_EQ(first.find("narrow"), std::string::npos) << first;
  w->PressKey(ui::KEY_DOWN);
  ui::accessibility::DescribeTree(*w);
  const std::string second = LineAtCaret(text);
  EXPECT_GT(atk_text_get_caret_offset(text), 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.find("Paragraph"), std::string::npos) << second;
  // Home and End stay on the drawn line; End stops before its break.
  w->PressKey(ui::KEY_END);
  const int lineEnd = atk_text_get_caret_offset(text);
  w->PressKey(ui::KEY_HOME);
  EXPECT_EQ(LineAtCaret(text), second);
  EXPECT_LT(atk_text_get_caret_offset(text), lineEnd);
  EXPECT_EQ(static_cast<size_t>(lineEnd - atk_text_get_caret_offset(text)), g_utf8_strlen(second.c_str(), -1) - 1);

  // Paging down moves the caret by a view of lines and the view follows it.
  EXPECT_EQ(view->ScrollPos(), 0);
  for (int i = 0; i < 3; ++i) w->PressKey(ui::KEY_PAGEDOWN);
  EXPECT_GT(view->ScrollPos(), 0);
  EXPECT_TRUE(view->ViewBox().Contains(ui::Point{rich->CaretBox().left, rich->CaretBox().top}));
  EXPECT_EQ(LineAtCaret(text).rfind("Paragraph ", 0), 0u);
  // Ctrl+End reaches the last line, Ctrl+Home the first, scrolled back to the top.
  w->PressKey(ui::KEY_END, ui::MOD_CTRL);
  EXPECT_EQ(atk_text_get_caret_offset(text), atk_text_get_character_count(text));
  EXPECT_EQ(LineAtCaret(text), "Paragraph 40");
  w->PressKey(ui::KEY_DOWN);
  EXPECT_EQ(atk_text_get_caret_offset(text), atk_text_get_character_count(text));
  w->PressKey(ui::KEY_HOME, ui::MOD_CTRL);
  EXPECT_EQ(atk_text_get_caret_offset(text), 0);
  EXPECT_EQ(view->ScrollPos(), 0);
  w->PressKey(ui::KEY_UP);
  EXPECT_EQ(atk_text_get_caret_offset(text), 0);
  // Right and left go by characters; another text starts again at its beginning.
  w->PressKey(ui::KEY_RIGHT);
  w->PressKey(ui::KEY_RIGHT);
  EXPECT_EQ(atk_text_get_caret_offset(text), 2);
  w->PressKey(ui::KEY_LEFT);
  EXPECT_EQ(atk_text_get_caret_offset(text), 1);
  rich->SetText("Another agreement");
  EXPECT_EQ(atk_text_get_caret_offset(text), 0);
  g_object_unref(obj);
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

// A reader's key listener, as the bridge installs it: what it heard, and which keys it
// takes for its own commands.
struct HeardKey {
  bool press;
  unsigned keyval, keycode;
  std::string text;
};
struct Reader {
  std::vector<HeardKey> heard;
  std::vector<unsigned> takes;
  static gint Snoop(AtkKeyEventStruct* e, gpointer self) {
    auto* r = static_cast<Reader*>(self);
    r->heard.push_back({e->type == ATK_KEY_EVENT_PRESS, e->keyval, e->keycode, e->string ? e->string : ""});
    return std::count(r->takes.begin(), r->takes.end(), e->keyval) ? TRUE : FALSE;
  }
};

ui::InputEvent KeyEvent(ui::InputEvent::Type type, unsigned usage, ui::Key key = ui::KEY_NONE) {
  ui::InputEvent e{type};
  e.key = key;
  ui::XKey x = ui::XKeyOfUsage(usage, false, false);
  e.keysym = x.keysym;
  e.keycode = x.keycode;
  e.keyName = x.name;
  return e;
}

TEST_F(AccessibilityTest, ReaderHearsEveryKeyFirstAndATakenKeyGoesNoFurther) {
  auto w = Open(R"(<Window size="300,100"><VerticalLayout>
      <Edit name="path" height="24" text=""/>
      <Button name="go" height="24" text="Go"/>
    </VerticalLayout></Window>)");
  ui::accessibility::DescribeTree(*w);  // the toolkit's ATK side exists
  auto* edit = static_cast<ui::Edit*>(w->FindControl("path"));
  w->SetFocus(edit);
  Reader reader;
  const unsigned XK_KP_ENTER = 0xff8d, XK_INSERT = 0xff63, XK_A = 'a';
  reader.takes = {XK_KP_ENTER, XK_INSERT, XK_A};
  guint id = atk_add_key_event_listener(Reader::Snoop, &reader);
  ASSERT_NE(id, 0u);

  // Keys the toolkit has no use for (Insert, the reader's modifier) and releases are heard too.
  w->DispatchInput(KeyEvent(ui::InputEvent::KEY_DOWN, 0x49));
  w->DispatchInput(KeyEvent(ui::InputEvent::KEY_UP, 0x49));
  // A typed letter the reader takes types nothing; one it leaves is typed.
  w->DispatchInput(KeyEvent(ui::InputEvent::KEY_DOWN, 0x04));
  w->TypeText("a");
  w->DispatchInput(KeyEvent(ui::InputEvent::KEY_DOWN, 0x05));
  w->TypeText("b");
  EXPECT_EQ(edit->Text(), "b");
  // Keypad Enter taken by the reader (its "where am I") does not press the focused button.
  w->SetFocus(w->FindControl("go"));
  int clicks = 0;
  w->AddNotifyHandler("click", [&](ui::Notification&) { ++clicks; });
  w->DispatchInput(KeyEvent(ui::InputEvent::KEY_DOWN, 0x58, ui::KEY_RETURN));
  EXPECT_EQ(clicks, 0);
  w->PressKey(ui::KEY_RETURN);
  EXPECT_EQ(clicks, 1);
  // Keys the program presses itself are heard with their X names.
  w->PressKey(ui::KEY_TAB);

  ASSERT_EQ(reader.heard.size(), 7u);
  EXPECT_TRUE(reader.heard[0].press);
  EXPECT_FALSE(reader.heard[1].press);
  EXPECT_EQ(reader.heard[0].keyval, XK_INSERT);
  EXPECT_EQ(reader.heard[0].keycode, 118u);
  EXPECT_EQ(reader.heard[0].text, "Insert");
  EXPECT_EQ(reader.heard[2].text, "a");
  EXPECT_EQ(reader.heard[4].text, "KP_Enter");
  EXPECT_EQ(reader.heard[5].text, "Return");
  EXPECT_EQ(reader.heard[6].keyval, 0xff09u);
  EXPECT_EQ(reader.heard[6].text, "Tab");

  // A listener removed hears nothing more, and keys work as without a reader.
  atk_remove_key_event_listener(id);
  w->SetFocus(edit);
  w->DispatchInput(KeyEvent(ui::InputEvent::KEY_DOWN, 0x04));
  w->TypeText("a");
  EXPECT_EQ(edit->Text(), "ba");
  EXPECT_EQ(reader.heard.size(), 7u);
}

TEST_F(AccessibilityTest, KeysHaveTheNamesAndCodesOfTheXServer) {
  struct Case {
    unsigned usage;
    bool shift, numLock;
    unsigned keysym, keycode;
    const char* name;
  };
  const Case cases[] = {
      {0x04, false, false, 'a', 38, "a"},
      {0x04, true, false, 'A', 38, "A"},
      {0x27, false, false, '0', 19, "0"},
      {0x28, false, false, 0xff0d, 36, "Return"},
      {0x2c, false, false, ' ', 65, "space"},
      {0x3a, false, false, 0xffbe, 67, "F1"},
      {0x58, false, false, 0xff8d, 104, "KP_Enter"},
      {0x57, false, false, 0xffab, 86, "KP_Add"},
      {0x5f, false, false, 0xff95, 79, "KP_Home"},
      {0x5f, false, true, 0xffb7, 79, "KP_7"},
      {0x62, false, false, 0xff9e, 90, "KP_Insert"},
      {0x49, false, false, 0xff63, 118, "Insert"},
      {0xe4, false, false, 0xffe4, 105, "Control_R"},
      {0x99, false, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    ui::XKey k = ui::XKeyOfUsage(c.usage, c.shift, c.numLock);
    EXPECT_EQ(k.keysym, c.keysym) << c.name;
    EXPECT_EQ(k.keycode, c.keycode) << c.name;
    EXPECT_EQ(k.name, c.name);
  }
}

}  // namespace
