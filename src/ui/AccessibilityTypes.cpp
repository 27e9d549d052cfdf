// The ATK type glue: the interface tables of the accessibles (component, action, text,
// editable text, value, selection, window), their GTypes, and the toolkit's AtkUtil
// (root, names, global event listeners).
#include <atk/atk.h>
#include <pango/pango.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "platform/Logging.h"
#include "ui/Accessibility.h"
#include "ui/AccessibilityNode.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/Combo.h"
#include "ui/Container.h"
#include "ui/Edit.h"
#include "ui/Label.h"
#include "ui/MessageLoop.h"
#include "ui/Option.h"
#include "ui/Progress.h"
#include "ui/RichEdit.h"
#include "ui/Text.h"
#include "ui/TextBox.h"
#include "ui/Window.h"
#include "ui/XKeys.h"

#ifndef SETUP_UI_VERSION
// Reported to readers as the toolkit's version when the build defines none.
#define SETUP_UI_VERSION "0"
#endif

namespace ui::accessibility::detail {
namespace {

// ---- actions: posted to the loop and carried out through the window's input ---------

void PostToWindow(Node* n, std::function<void(Window&, Control*)> fn) {
  // The values are copied out of the node, because the task runs on a later turn and the node may
  // have been released by then.
  WindowId id = n->windowId;
  Window* expect = n->window;
  Control* c = n->control;
  MessageLoop::Instance().PostTask([id, expect, c, fn = std::move(fn)] {
    Window* w = MessageLoop::Instance().Find(id);
    // Both id and address must match, so a task meant for a closed window does not reach another
    // one.
    if (!w || w != expect) return;
    // The control must still be in that window's tree.
    bool present = c == nullptr;
    // The control's address is just compared while walking the live tree and not followed before
    // it is found. A null control passes, for actions on the window as a whole.
    if (c && w->Root()) w->Root()->ForEach([&](Control& x) { present |= &x == c; });
    if (present) fn(*w, c);
  });
}

const char* ActionName(const Node* n) {
  if (n->kind == NodeKind::LINK || n->kind == NodeKind::COMBO_ITEM) return "click";
  if (n->role == ATK_ROLE_CHECK_BOX) return "toggle";
  if (n->role == ATK_ROLE_COMBO_BOX) return "press";
  return "click";
}

// TRUE means that the action was accepted and posted, not that it has been done. The reader's call
// thus returns before any click handler runs, and a control that vanishes in between makes the
// task do nothing.
gboolean DoAction(AtkAction* action, gint i) {
  Node* n = NodeOf(action);
  if (!n || i != 0 || !n->control) return FALSE;
  // StatesOf counts disabled ancestors too, so a control in a disabled container refuses the
  // action.
  if (!(StatesOf(n) & Bit(ATK_STATE_SENSITIVE))) return FALSE;
  size_t index = n->index;
  switch (n->kind) {
    case NodeKind::LINK:
      // Links and entries have no control of their own. They are reached through the name of the
      // owning control and their index in it.
      PostToWindow(n, [index](Window& w, Control* c) { w.ClickLink(c->Name(), index); });
      return TRUE;
    case NodeKind::COMBO_ITEM:
      PostToWindow(n, [index](Window& w, Control* c) { w.ChooseComboItem(c->Name(), index); });
      return TRUE;
    default: PostToWindow(n, [](Window& w, Control* c) { w.ClickControl(c); }); return TRUE;
  }
}
// Each live object has exactly one action, number 0. An object whose node is gone has none.
gint GetNActions(AtkAction* action) { return NodeOf(action) ? 1 : 0; }
const gchar* GetActionName(AtkAction* action, gint i) {
  Node* n = NodeOf(action);
  return n && i == 0 ? ActionName(n) : nullptr;
}
void ActionInit(AtkActionIface* i) {
  i->do_action = DoAction;
  i->get_n_actions = GetNActions;
  i->get_name = GetActionName;
}

// ---- component ----------------------------------------------------------------------

void GetExtents(AtkComponent* comp, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  *x = *y = *w = *h = -1;
  Node* n = NodeOf(comp);
  Window* win = n ? LiveWindow(n) : nullptr;
  // The four results keep their -1, which tells the reader that there is no box.
  if (!win) return;
  Rect r = BoxOf(n);
  // Boxes are in layout pixels and are scaled to device pixels, with fractions cut off: a width of
  // 33 at scale 1.5 gives 49.
  double s = win->Scale();
  Point origin{0, 0};
  // Screen coordinates add the window's position. Any other coordinate type is answered relative
  // to the window.
  if (coords == ATK_XY_SCREEN) origin = win->Position();
  *x = origin.x + static_cast<int>(r.left * s);
  *y = origin.y + static_cast<int>(r.top * s);
  *w = static_cast<int>(r.Width() * s);
  *h = static_cast<int>(r.Height() * s);
}
// Like the actions, the focus is moved on a later turn, and TRUE says just that the request was
// taken.
gboolean GrabFocus(AtkComponent* comp) {
  Node* n = NodeOf(comp);
  if (!n || !n->control || !n->control->IsFocusable()) return FALSE;
  PostToWindow(n, [](Window& w, Control* c) { w.SetFocus(c); });
  return TRUE;
}
void ComponentInit(AtkComponentIface* i) {
  i->get_extents = GetExtents;
  i->grab_focus = GrabFocus;
}

}  // namespace

// ---- text ---------------------------------------------------------------------------

glong CharCount(const std::string& s) { return g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())); }
// Turns a character offset into a byte offset in UTF-8 text. Out-of-range values are clamped: in
// "aé", offset 2 and offset 9 both give byte 3, and -1 gives 0. ATK counts characters while the
// controls count bytes, so offsets crossing that border pass through here or CharAt.
size_t ByteAt(const std::string& s, glong chars) {
  chars = std::clamp<glong>(chars, 0, CharCount(s));
  return static_cast<size_t>(g_utf8_offset_to_pointer(s.c_str(), chars) - s.c_str());
}
// The way back from bytes to characters: byte 3 of "aé" is offset 2. Positions beyond the end are
// cut to the end.
glong CharAt(const std::string& s, size_t bytes) {
  bytes = std::min(bytes, s.size());
  return g_utf8_pointer_to_offset(s.c_str(), s.c_str() + bytes);
}

namespace {

// Returns a new string that the caller frees, hence a copy of "" even when the node is gone. A
// negative end means the end of the text, and a range that runs backwards gives an empty string.
gchar* GetText(AtkText* text, gint start, gint end) {
  Node* n = NodeOf(text);
  if (!n) return g_strdup("");
  std::string t = TextOf(n);
  if (end < 0) end = static_cast<gint>(CharCount(t));
  size_t a = ByteAt(t, start), b = ByteAt(t, end);
  return g_strndup(t.c_str() + a, b > a ? b - a : 0);
}
gint GetCharacterCount(AtkText* text) {
  Node* n = NodeOf(text);
  return n ? static_cast<gint>(CharCount(TextOf(n))) : 0;
}
gint GetCaretOffset(AtkText* text) {
  Node* n = NodeOf(text);
  // CaretOf's -1 for "no caret" becomes 0, so this alone does not tell whether the text has one.
  return n ? std::max(0, CaretOf(n)) : 0;
}
gunichar GetCharacterAtOffset(AtkText* text, gint offset) {
  Node* n = NodeOf(text);
  if (!n) return 0;
  std::string t = TextOf(n);
  size_t b = ByteAt(t, offset);
  // At the end of the text there is no character, and 0 is returned.
  return b < t.size() ? g_utf8_get_char(t.c_str() + b) : 0;
}
// The piece of text around `offset` at a granularity: characters, words (spaces
// between), and lines, sentences and paragraphs as the text's own lines.
gchar* GetStringAtOffset(AtkText* text, gint offset, AtkTextGranularity g, gint* start, gint* end) {
  Node* n = NodeOf(text);
  std::string t = n ? TextOf(n) : std::string();
  glong count = CharCount(t);
  // Clamped first, so an offset beyond the text asks for its last piece instead of failing.
  offset = std::clamp<gint>(offset, 0, static_cast<gint>(count));
  size_t at = ByteAt(t, offset), a = at, b = at;
  auto* rich = n && n->kind == NodeKind::CONTROL ? dynamic_cast<RichEdit*>(n->control) : nullptr;
  if (g == ATK_TEXT_GRANULARITY_CHAR) {
    // Steps over one whole UTF-8 character. At the end the piece is empty.
    b = at < t.size() ? static_cast<size_t>(g_utf8_next_char(t.c_str() + at) - t.c_str()) : at;
  } else if (g == ATK_TEXT_GRANULARITY_LINE && rich && rich->HasCaret()) {
    // The lines as drawn, wrapped to the text's width.
    std::tie(a, b) = rich->LineAt(at);
    b = std::min(b, t.size());
  } else {
    // A piece runs from after the previous separator through the next one. In "one two three",
    // offset 5 finds the space at 3 before it and the one at 7 after it, which gives "two " from 4
    // to 8. An offset on a separator belongs to the piece before it.
    const char* seps = g == ATK_TEXT_GRANULARITY_WORD ? " \n" : "\n";
    // At 0 there is nothing before, and at - 1 would wrap round and search the whole text.
    size_t p = at == 0 ? std::string::npos : t.find_last_of(seps, at - 1);
    a = p == std::string::npos ? 0 : p + 1;
    size_t q = t.find_first_of(seps, at);
    b = q == std::string::npos ? t.size() : q + 1;
  }
  *start = static_cast<gint>(CharAt(t, a));
  *end = static_cast<gint>(CharAt(t, b));
  return g_strndup(t.c_str() + a, b - a);
}
// Serves the older boundary calls through the granularity method. Both word boundaries become
// words, and the boundaries other than character and word are read as lines.
gchar* GetTextAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  AtkTextGranularity g = ATK_TEXT_GRANULARITY_LINE;
  if (boundary == ATK_TEXT_BOUNDARY_CHAR) g = ATK_TEXT_GRANULARITY_CHAR;
  else if (boundary == ATK_TEXT_BOUNDARY_WORD_START || boundary == ATK_TEXT_BOUNDARY_WORD_END)
    g = ATK_TEXT_GRANULARITY_WORD;
  return GetStringAtOffset(text, offset, g, start, end);
}
gint GetNSelections(AtkText* text) {
  Node* n = NodeOf(text);
  auto* e = n ? dynamic_cast<Edit*>(n->control) : nullptr;
  if (!e) return 0;
  auto [a, b] = e->Selection();
  // Equal ends are a bare caret, not a selection.
  return a != b ? 1 : 0;
}
gchar* GetSelection(AtkText* text, gint i, gint* start, gint* end) {
  Node* n = NodeOf(text);
  auto* e = n ? dynamic_cast<Edit*>(n->control) : nullptr;
  *start = *end = 0;
  // The offsets are already zeroed here, so a caller that ignores the null result still reads
  // defined values.
  if (!e || i != 0) return nullptr;
  auto [a, b] = e->Selection();
  *start = static_cast<gint>(CharAt(e->Text(), a));
  *end = static_cast<gint>(CharAt(e->Text(), b));
  // The selection is turned into character offsets by the real text and back into bytes by the
  // shown one, since a mask character may take a different number of bytes. This relies on the
  // mask having one character for each typed one.
  const std::string shown = e->ShownText();  // a password's mask
  const size_t sa = ByteAt(shown, *start), sb = ByteAt(shown, *end);
  return g_strndup(shown.c_str() + sa, sb - sa);
}
// Two kinds of control have a caret to move, and other texts answer FALSE. The offset is converted
// inside the task, against the text as it is when the task runs.
gboolean SetCaretOffset(AtkText* text, gint offset) {
  Node* n = NodeOf(text);
  if (auto* r = n ? dynamic_cast<RichEdit*>(n->control) : nullptr; r && r->HasCaret()) {
    PostToWindow(n, [offset](Window& w, Control* c) {
      auto* rich = static_cast<RichEdit*>(c);
      w.SetFocus(rich);
      rich->SetCaret(ByteAt(rich->ShownText(), offset));
    });
    return TRUE;
  }
  if (!n || !dynamic_cast<Edit*>(n->control)) return FALSE;
  PostToWindow(n, [offset](Window& w, Control* c) {
    auto* e = static_cast<Edit*>(c);
    w.SetFocus(e);
    size_t b = ByteAt(e->Text(), offset);
    // A selection with equal ends places the caret and drops any selected range.
    e->SetSelection(b, b);
  });
  return TRUE;
}
// Characters have no boxes of their own here: whatever the offset, the answer is the box of the
// whole node.
void GetCharacterExtents(AtkText* text, gint, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  GetExtents(ATK_COMPONENT(text), x, y, w, h, coords);
}
// One run of attributes over the whole text: the language it is in (readers pick their
// voice by it, and read an entry's value on focus only with a run that covers it).
AtkAttributeSet* LanguageAttributes(Node* n) {
  Window* w = n ? LiveWindow(n) : nullptr;
  std::string tag = w ? w->TextLanguage() : std::string();
  // Without a language from the window, Pango's default language stands in, so the attribute has a
  // value in either case.
  if (tag.empty()) tag = pango_language_to_string(pango_language_get_default());
  // The struct and its strings are allocated with GLib, because the receiver frees the set with
  // GLib as well.
  auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  a->name = g_strdup(atk_text_attribute_get_name(ATK_TEXT_ATTR_LANGUAGE));
  a->value = g_strdup(tag.c_str());
  return g_slist_append(nullptr, a);
}
// The run covers the text from 0 to its full length, whatever offset was asked for.
AtkAttributeSet* GetRunAttributes(AtkText* text, gint offset, gint* start, gint* end) {
  Node* n = NodeOf(text);
  *start = 0;
  *end = n ? static_cast<gint>(CharCount(TextOf(n))) : 0;
  return LanguageAttributes(n);
}
AtkAttributeSet* GetDefaultAttributes(AtkText* text) { return LanguageAttributes(NodeOf(text)); }
void TextInit(AtkTextIface* i) {
  i->get_run_attributes = GetRunAttributes;
  i->get_default_attributes = GetDefaultAttributes;
  i->get_text = GetText;
  i->get_character_count = GetCharacterCount;
  i->get_caret_offset = GetCaretOffset;
  i->get_character_at_offset = GetCharacterAtOffset;
  i->get_string_at_offset = GetStringAtOffset;
  i->get_text_at_offset = GetTextAtOffset;
  i->get_n_selections = GetNSelections;
  i->get_selection = GetSelection;
  i->set_caret_offset = SetCaretOffset;
  i->get_character_extents = GetCharacterExtents;
}

// ---- editable text: the edit gets the focus, the range is selected, then typed keys --

void Edit(Node* n, gint start, gint end, std::string insert) {
  PostToWindow(n, [start, end, insert = std::move(insert)](Window& w, Control* c) {
    // The editable interface is given just to the entry roles, which RoleOfControl takes from this
    // class, so the cast holds.
    auto* e = static_cast<ui::Edit*>(c);
    // Tested when the task runs, as the control may have been locked since the request.
    if (e->IsReadOnly() || !e->IsEnabled()) return;
    w.SetFocus(e);
    size_t a = ByteAt(e->Text(), start), b = end < 0 ? e->Text().size() : ByteAt(e->Text(), end);
    e->SetSelection(a, b);
    if (insert.empty()) {
      // With nothing selected no key is pressed, since Delete would then normally take the
      // character after the caret.
      if (a != b) w.PressKey(KEY_DELETE);
    } else {
      w.TypeText(insert);
    }
  });
}
void SetTextContents(AtkEditableText* text, const gchar* s) {
  // Null is taken as empty text, which selects everything and deletes it.
  if (Node* n = NodeOf(text)) Edit(n, 0, -1, s ? s : "");
}
void InsertText(AtkEditableText* text, const gchar* s, gint length, gint* position) {
  Node* n = NodeOf(text);
  if (!n || !s) return;
  // The length counts bytes, and a negative one means up to the terminating zero.
  std::string piece = length < 0 ? std::string(s) : std::string(s, static_cast<size_t>(length));
  // The typing is merely posted, but the caller's position moves on at once, by characters: a
  // piece "né" has 3 bytes and moves it by 2.
  Edit(n, *position, *position, piece);
  *position += static_cast<gint>(CharCount(piece));
}
void DeleteText(AtkEditableText* text, gint start, gint end) {
  if (Node* n = NodeOf(text)) Edit(n, start, end, {});
}
void EditableInit(AtkEditableTextIface* i) {
  i->set_text_contents = SetTextContents;
  i->insert_text = InsertText;
  i->delete_text = DeleteText;
}

// ---- value --------------------------------------------------------------------------

template <class T>
T* ControlOf(gpointer obj) {
  // Null covers both a released node and a control of another class, so the callers below need a
  // single test.
  Node* n = NodeOf(obj);
  return n ? dynamic_cast<T*>(n->control) : nullptr;
}
Progress* ProgressOf(gpointer obj) { return ControlOf<Progress>(obj); }
void GetCurrentValue(AtkValue* v, GValue* out) {
  // ATK hands over an unset GValue, so the type must be set even without a progress bar. The value
  // then stays 0.
  g_value_init(out, G_TYPE_DOUBLE);
  if (Progress* p = ProgressOf(v)) g_value_set_double(out, p->Value());
}
void GetMinimumValue(AtkValue* v, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  if (Progress* p = ProgressOf(v)) g_value_set_double(out, p->Min());
}
void GetMaximumValue(AtkValue* v, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  if (Progress* p = ProgressOf(v)) g_value_set_double(out, p->Max());
}
void GetValueAndText(AtkValue* v, gdouble* value, gchar** text) {
  Progress* p = ProgressOf(v);
  *value = p ? p->Value() : 0;
  // No text goes with the value, and the pointer is cleared so that the caller does not read or
  // free garbage.
  if (text) *text = nullptr;
}
AtkRange* GetRange(AtkValue* v) {
  Progress* p = ProgressOf(v);
  // A new range that belongs to the caller.
  return p ? atk_range_new(p->Min(), p->Max(), nullptr) : nullptr;
}
void ValueInit(AtkValueIface* i) {
  i->get_current_value = GetCurrentValue;
  i->get_minimum_value = GetMinimumValue;
  i->get_maximum_value = GetMaximumValue;
  i->get_value_and_text = GetValueAndText;
  i->get_range = GetRange;
}

// ---- selection (the entries of a combo) ---------------------------------------------

Combo* ComboOf(gpointer obj) { return ControlOf<Combo>(obj); }
// The selection interface sits on the combo's list node, whose control is the combo itself. At
// most one entry is selected, so the one valid number is 0, and the result carries a new reference
// for the caller.
AtkObject* RefSelection(AtkSelection* sel, gint i) {
  Node* n = NodeOf(sel);
  Combo* combo = ComboOf(sel);
  if (!n || !combo || i != 0 || combo->CurSel() < 0) return nullptr;
  // Compares the entry's stored index, not its place among the children, because hidden entries
  // have no node.
  for (Node* child : n->children)
    if (static_cast<int>(child->index) == combo->CurSel()) return ATK_OBJECT(g_object_ref(child->obj));
  return nullptr;
}
gint GetSelectionCount(AtkSelection* sel) {
  Combo* combo = ComboOf(sel);
  return combo && combo->CurSel() >= 0 ? 1 : 0;
}
// Here i is a place among the children and is mapped to the entry's index: with entry 1 hidden,
// child 1 is compared as entry 2.
gboolean IsChildSelected(AtkSelection* sel, gint i) {
  Node* n = NodeOf(sel);
  Combo* combo = ComboOf(sel);
  return n && combo && i >= 0 && static_cast<size_t>(i) < n->children.size() &&
         static_cast<int>(n->children[i]->index) == combo->CurSel();
}
gboolean AddSelection(AtkSelection* sel, gint i) {
  Node* n = NodeOf(sel);
  if (!n || i < 0 || static_cast<size_t>(i) >= n->children.size()) return FALSE;
  // Selecting is the same as clicking the entry, so it is posted, and a disabled combo refuses it.
  return DoAction(ATK_ACTION(n->children[i]->obj), 0);
}
void SelectionInit(AtkSelectionIface* i) {
  i->ref_selection = RefSelection;
  i->get_selection_count = GetSelectionCount;
  i->is_child_selected = IsChildSelected;
  i->add_selection = AddSelection;
}

// The ATK window interface has signals but no methods to fill in. It is attached so that activate,
// deactivate, create and destroy exist on window objects.
void WindowInit(AtkWindowIface*) {}

// ---- the object class ---------------------------------------------------------------

const gchar* ObjGetName(AtkObject* obj) {
  Node* n = NodeOf(obj);
  if (!n) return nullptr;
  // ATK expects a string it does not free, so the name is kept in the node. The pointer holds
  // until the next call for the same node or the node's release.
  n->nameCache = NameOf(n);
  return n->nameCache.c_str();
}
gint ObjGetNChildren(AtkObject* obj) {
  Node* n = NodeOf(obj);
  if (!n) return 0;
  // The application's children are the windows listed in the state. Its own children list is not
  // used, here or in the methods below.
  if (n->kind == NodeKind::APP) return static_cast<gint>(S().windows.size());
  return static_cast<gint>(n->children.size());
}
AtkObject* ObjRefChild(AtkObject* obj, gint i) {
  Node* n = NodeOf(obj);
  if (!n || i < 0) return nullptr;
  const std::vector<Node*>& list = n->kind == NodeKind::APP ? S().windows : n->children;
  if (static_cast<size_t>(i) >= list.size()) return nullptr;
  // The caller gets its own reference and must drop it.
  return ATK_OBJECT(g_object_ref(list[i]->obj));
}
gint ObjGetIndexInParent(AtkObject* obj) {
  Node* n = NodeOf(obj);
  if (!n || n->kind == NodeKind::APP) return -1;
  // A window has no parent node, so its siblings come from the state. The application has returned
  // above, and the other kinds are expected to have a parent.
  const std::vector<Node*>& list = n->kind == NodeKind::WINDOW ? S().windows : n->parent->children;
  auto it = std::find(list.begin(), list.end(), n);
  return it == list.end() ? -1 : static_cast<gint>(it - list.begin());
}
AtkStateSet* ObjRefStateSet(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  Node* n = NodeOf(obj);
  // An object may outlive its node while a reader holds it, and then answers with the defunct
  // state alone.
  uint64_t st = n ? StatesOf(n) : Bit(ATK_STATE_DEFUNCT);
  for (int s = 0; s < 64 && s < ATK_STATE_LAST_DEFINED; ++s)
    if (st & (uint64_t{1} << s)) atk_state_set_add_state(set, static_cast<AtkStateType>(s));
  return set;
}
AtkAttributeSet* AddAttr(AtkAttributeSet* set, const char* name, const char* value) {
  auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  a->name = g_strdup(name);
  a->value = g_strdup(value);
  return g_slist_append(set, a);
}
AtkAttributeSet* ObjGetAttributes(AtkObject* obj) {
  Node* n = NodeOf(obj);
  AtkAttributeSet* set = nullptr;
  if (!n) return set;
  if (n->kind == NodeKind::STATUS) {
    // These mark a live region: readers speak its changes when they are idle and read the text as
    // a whole.
    set = AddAttr(set, "live", "polite");
    set = AddAttr(set, "container-live", "polite");
    set = AddAttr(set, "atomic", "true");
  }
  if (n->kind == NodeKind::LINK) {
    auto* t = dynamic_cast<TextControl*>(n->control);
    std::vector<TextLink> links = t ? t->Links() : std::vector<TextLink>{};
    // The index is checked again, as the text may have fewer links than when the node was made.
    if (n->index < links.size() && !links[n->index].value.empty())
      set = AddAttr(set, "href", links[n->index].value.c_str());
  }
  // Links and combo entries carry the name of their owning control here, so an id is not unique in
  // the tree.
  if (n->control && !n->control->Name().empty()) set = AddAttr(set, "id", n->control->Name().c_str());
  return set;
}
const gchar* ObjGetDescription(AtkObject* obj) {
  Node* n = NodeOf(obj);
  // A spoken description takes precedence over the tooltip. Links, entries and lists have a
  // control too, but do not repeat its description.
  if (n && n->control && n->kind == NodeKind::CONTROL && !n->control->SpokenDescription().empty())
    return n->control->SpokenDescription().c_str();
  if (n && n->control && n->kind == NodeKind::CONTROL && !n->control->Tooltip().empty())
    return n->control->Tooltip().c_str();
  return "";
}
void ClassInit(gpointer klass, gpointer) {
  auto* k = ATK_OBJECT_CLASS(klass);
  k->get_name = ObjGetName;
  k->get_description = ObjGetDescription;
  k->get_n_children = ObjGetNChildren;
  k->ref_child = ObjRefChild;
  k->get_index_in_parent = ObjGetIndexInParent;
  k->ref_state_set = ObjRefStateSet;
  k->get_attributes = ObjGetAttributes;
}

// Gives a typed init function the two-pointer signature GObject calls. Passing Init as a template
// argument avoids casting a function pointer to another type.
template <class I, void (*Init)(I*)>
void Thunk(gpointer iface, gpointer) {
  Init(static_cast<I*>(iface));
}

// GObject attaches interfaces to a type, not to an object, so each combination of interface bits
// needs a type of its own. It is registered on first use and then taken from the map, since a type
// name can be registered once. The bits form the end of the name.
GType TypeFor(unsigned ifaces) {
  static std::map<unsigned, GType> types;
  auto it = types.find(ifaces);
  if (it != types.end()) return it->second;
  GTypeInfo info{};
  info.class_size = sizeof(UiAccessibleClass);
  info.class_init = ClassInit;
  info.instance_size = sizeof(UiAccessible);
  std::string name = "SetupUiAccessible" + std::to_string(ifaces);
  GType t = g_type_register_static(ATK_TYPE_OBJECT, name.c_str(), &info, GTypeFlags(0));
  // Adds an interface if its bit is set. This happens before the type is returned, so no object of
  // it exists yet.
  auto add = [&](unsigned bit, GType iface, GInterfaceInitFunc init) {
    if (!(ifaces & bit)) return;
    GInterfaceInfo ii{init, nullptr, nullptr};
    g_type_add_interface_static(t, iface, &ii);
  };
  add(IF_COMPONENT, ATK_TYPE_COMPONENT, Thunk<AtkComponentIface, ComponentInit>);
  add(IF_ACTION, ATK_TYPE_ACTION, Thunk<AtkActionIface, ActionInit>);
  add(IF_TEXT, ATK_TYPE_TEXT, Thunk<AtkTextIface, TextInit>);
  add(IF_EDITABLE, ATK_TYPE_EDITABLE_TEXT, Thunk<AtkEditableTextIface, EditableInit>);
  add(IF_VALUE, ATK_TYPE_VALUE, Thunk<AtkValueIface, ValueInit>);
  add(IF_SELECTION, ATK_TYPE_SELECTION, Thunk<AtkSelectionIface, SelectionInit>);
  add(IF_WINDOW, ATK_TYPE_WINDOW, Thunk<AtkWindowIface, WindowInit>);
  types[ifaces] = t;
  return t;
}

}  // namespace

// The one place that decides which interfaces an accessible offers. MakeNode picks the type from
// it, and Tell reads the text just for nodes with IF_TEXT, so a role added here with that bit also
// gets text events.
unsigned IfacesOf(NodeKind kind, AtkRole role) {
  unsigned m = IF_COMPONENT;
  switch (kind) {
    // The application has no box on the screen, so it goes without even the component interface.
    case NodeKind::APP: return 0;
    case NodeKind::WINDOW: return m | IF_WINDOW;
    case NodeKind::LINK:
    case NodeKind::COMBO_ITEM: return m | IF_ACTION;
    case NodeKind::COMBO_LIST: return m | IF_SELECTION;
    case NodeKind::STATUS: return m | IF_TEXT;
    case NodeKind::CONTROL: break;
  }
  switch (role) {
    case ATK_ROLE_PUSH_BUTTON:
    case ATK_ROLE_CHECK_BOX:
    case ATK_ROLE_RADIO_BUTTON:
    case ATK_ROLE_COMBO_BOX: return m | IF_ACTION;
    case ATK_ROLE_ENTRY:
    case ATK_ROLE_PASSWORD_TEXT: return m | IF_TEXT | IF_EDITABLE;
    case ATK_ROLE_PROGRESS_BAR: return m | IF_VALUE;
    case ATK_ROLE_LABEL:
    case ATK_ROLE_TEXT: return m | IF_TEXT;
    default: return m;
  }
}

// Makes a node with its accessible object and ties the two together. The caller owns the node, and
// the node holds one reference to the object. A window's object hangs under the root, so StartCore
// must have run first.
std::unique_ptr<Node> MakeNode(NodeKind kind, AtkRole role, Node* parent, Window* w, Control* c, size_t index) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  n->role = role;
  n->parent = parent;
  n->window = w;
  n->windowId = w ? w->Id() : 0;
  n->control = c;
  // Kept as a copy, so Part can compare it later even when the control itself is gone.
  n->controlKind = c ? std::string(c->Kind()) : std::string();
  n->index = index;
  n->obj = ATK_OBJECT(g_object_new(TypeFor(IfacesOf(kind, role)), nullptr));
  // The callbacks find the node through this pointer, and Release clears it.
  reinterpret_cast<UiAccessible*>(n->obj)->node = n.get();
  n->obj->role = role;
  n->obj->layer = kind == NodeKind::WINDOW ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
  if (parent) atk_object_set_parent(n->obj, parent->obj);
  else if (kind == NodeKind::WINDOW) atk_object_set_parent(n->obj, S().root);
  return n;
}

// Takes a node out of use while its object may live on in a reader's hands. After this the
// object's callbacks find no node and give their empty answers.
void Release(std::unique_ptr<Node>& n) {
  if (!n) return;
  State& s = S();
  // The state's plain pointers must go first, or the next Sync would send events to a deleted
  // node.
  if (s.focused == n.get()) s.focused = nullptr;
  if (s.active == n.get()) s.active = nullptr;
  // Cleared before the event, so a reader that asks back at once already gets the defunct state.
  reinterpret_cast<UiAccessible*>(n->obj)->node = nullptr;
  if (s.bridge) atk_object_notify_state_change(n->obj, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(n->obj);
  n.reset();
}

namespace {

// ---- the root and the toolkit -------------------------------------------------------

AtkObject* UtilGetRoot() { return S().root; }
const gchar* UtilToolkitName() { return "setup_ui"; }
const gchar* UtilToolkitVersion() { return SETUP_UI_VERSION; }

// Global event listeners ("Atk:AtkObject:state-change", "Atk:AtkWindow:activate"): the
// bridge's way of hearing the signals of every accessible, as GSignal emission hooks.
struct Listener {
  guint signal;
  gulong hook;
};
std::map<guint, Listener>& Listeners() {
  static std::map<guint, Listener> m;
  return m;
}
// Takes names of three parts, type in the middle and signal last. It returns 0 when the name has
// another form or the type or signal is unknown.
guint UtilAddListener(GSignalEmissionHook fn, const gchar* event) {
  gchar** parts = g_strsplit(event ? event : "", ":", 3);
  guint id = 0;
  if (g_strv_length(parts) == 3) {
    GType type = g_type_from_name(parts[1]);
    if (type) {
      // The signals of an interface exist once its default table has been set up, so that is held
      // during the lookup and let go afterwards.
      gpointer iface = G_TYPE_IS_INTERFACE(type) ? g_type_default_interface_ref(type) : nullptr;
      guint signal = g_signal_lookup(parts[2], type);
      if (signal) {
        // Ids start at 1, which leaves 0 free to mean failure.
        static guint next = 1;
        id = next++;
        // The hook gets its own copy of the event name, which GLib frees when the hook is removed.
        // Detail 0 lets it hear the signal with any detail.
        Listeners()[id] = Listener{signal, g_signal_add_emission_hook(signal, 0, fn, g_strdup(event), g_free)};
      }
      if (iface) g_type_default_interface_unref(iface);
    }
  }
  g_strfreev(parts);
  return id;
}
void UtilRemoveListener(guint id) {
  auto it = Listeners().find(id);
  // An unknown id, such as the 0 of a failed add, is ignored.
  if (it == Listeners().end()) return;
  g_signal_remove_emission_hook(it->second.signal, it->second.hook);
  Listeners().erase(it);
}

// Key-event listeners: the bridge adds one that hands every key to the reader and says
// whether the reader took it.
struct KeyListener {
  AtkKeySnoopFunc fn;
  gpointer data;
};
std::map<guint, KeyListener>& KeyListeners() {
  static std::map<guint, KeyListener> m;
  return m;
}
guint UtilAddKeyListener(AtkKeySnoopFunc fn, gpointer data) {
  if (!fn) return 0;
  static guint next = 1;
  guint id = next++;
  KeyListeners()[id] = KeyListener{fn, data};
  return id;
}
void UtilRemoveKeyListener(guint id) { KeyListeners().erase(id); }

}  // namespace

// Sets up the ATK side once, and later calls return at once. It must come before Sync, which does
// nothing until started is set, and before any window node, which needs the root.
void StartCore() {
  State& s = S();
  if (s.started) return;
  s.started = true;
  // Interface types are registered before the bridge looks their signals up.
  g_type_ensure(ATK_TYPE_WINDOW);
  g_type_ensure(ATK_TYPE_TEXT);
  g_type_ensure(ATK_TYPE_VALUE);
  g_type_ensure(ATK_TYPE_SELECTION);
  g_type_ensure(ATK_TYPE_COMPONENT);
  // This class reference is not given back, so the class and the functions set on it stay in
  // place.
  auto* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = UtilGetRoot;
  util->get_toolkit_name = UtilToolkitName;
  util->get_toolkit_version = UtilToolkitVersion;
  util->add_global_event_listener = UtilAddListener;
  util->remove_global_event_listener = UtilRemoveListener;
  util->add_key_event_listener = UtilAddKeyListener;
  util->remove_key_event_listener = UtilRemoveKeyListener;
  // The application node has no window, control or parent. Its windows are kept in the state.
  auto root = MakeNode(NodeKind::APP, ATK_ROLE_APPLICATION, nullptr, nullptr, nullptr, 0);
  s.root = root.release()->obj;  // lives as long as the process
}

// Whether an AT-SPI bus is there: its address in the environment, or its launcher on

}  // namespace ui::accessibility::detail

namespace ui::accessibility {

// Offers a key to the registered listeners and returns true if one of them took it.
bool KeyToListeners(const InputEvent& key) {
  auto& listeners = detail::KeyListeners();
  // An event with neither key code nor key symbol has nothing a listener could recognise.
  if (listeners.empty() || (!key.keycode && !key.keysym)) return false;
  AtkKeyEventStruct e{};
  // Anything but a key-up is passed on as a press.
  e.type = key.type == InputEvent::KEY_UP ? ATK_KEY_EVENT_RELEASE : ATK_KEY_EVENT_PRESS;
  e.state = XStateOf(key.mods);
  e.keyval = key.keysym;
  // The ATK struct wants a writable string, so a local copy is used. It has to outlive the loop
  // below.
  std::string text = key.keyName;
  e.string = text.data();
  e.length = static_cast<gint>(text.size());
  e.keycode = static_cast<guint16>(key.keycode);
  e.timestamp = key.time;
  // Every listener hears the key (as in GTK); one that takes it is enough. A listener
  // may remove itself while it runs, so the list is copied first.
  std::vector<detail::KeyListener> now;
  for (auto& [id, l] : listeners) now.push_back(l);
  bool taken = false;
  // The call stands on the right of |= and so runs even when an earlier listener took the key.
  // With || the later ones would be skipped.
  for (auto& l : now) taken |= l.fn(&e, l.data) != 0;
  return taken;
}

}  // namespace ui::accessibility
