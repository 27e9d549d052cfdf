// The mirror of the controls: one accessible per exposed control of each shown window,
// kept up to date after every turn of the loop, with the events of what changed.
#include "ui/Accessibility.h"

#include <atk/atk.h>

#include <algorithm>
#include <functional>

#include "platform/Logging.h"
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

namespace ui::accessibility {
namespace detail {

// One state for the whole process, built on the first call. The tree here and the ATK callbacks
// both work on it, so what Sync stores is what a reader's question is answered from.
State& S() {
  static State s;
  return s;
}

// ---- what a control says -------------------------------------------------------------

std::string Plain(const Control& c) {
  // Markup and plain texts go through different parsers, so tags in a text control that uses
  // markup stay out of what is spoken.
  auto* t = dynamic_cast<const TextControl*>(&c);
  std::string text = t && t->IsMarkup() ? ParseMarkup(c.Text()).text : PlainText(c.Text()).text;
  // Leading and trailing blanks (" English") say nothing.
  size_t a = text.find_first_not_of(" \t\r\n");
  // A text of blanks counts as empty, and Exposed then leaves such a label out of the tree.
  if (a == std::string::npos) return {};
  size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

// True when at least a part of the control's box lies in the window. The edges are exclusive: in a
// client area 600 wide, a box with left 600 is out, while one with right 1 still counts. An empty
// box is out wherever it lies.
bool InClientArea(const Window& w, const Control& c) {
  const Rect& p = c.Pos();
  Size s = w.ClientSize();
  return !p.IsEmpty() && p.top < s.cy && p.left < s.cx && p.bottom > 0 && p.right > 0;
}

// The first match wins, so the order of the tests matters. StatesOf casts a check box to Option as
// well, so asking for Option first would turn check boxes into radio buttons. TextControl comes
// last as the general case, and ATK_ROLE_INVALID marks a control that Exposed rejects.
AtkRole RoleOfControl(const Control& c) {
  if (dynamic_cast<const CheckBox*>(&c)) return ATK_ROLE_CHECK_BOX;
  if (dynamic_cast<const Option*>(&c)) return ATK_ROLE_RADIO_BUTTON;
  if (dynamic_cast<const Button*>(&c)) return ATK_ROLE_PUSH_BUTTON;
  if (auto* e = dynamic_cast<const Edit*>(&c)) return e->IsPassword() ? ATK_ROLE_PASSWORD_TEXT : ATK_ROLE_ENTRY;
  if (dynamic_cast<const Combo*>(&c)) return ATK_ROLE_COMBO_BOX;
  if (dynamic_cast<const Progress*>(&c)) return ATK_ROLE_PROGRESS_BAR;
  if (dynamic_cast<const RichEdit*>(&c)) return ATK_ROLE_TEXT;
  if (dynamic_cast<const TextControl*>(&c)) return ATK_ROLE_LABEL;
  return ATK_ROLE_INVALID;
}

// The name a control's own data give: the accessible name of the layout (translated by
// the window), else its text.
std::string OwnName(const Control& c) {
  // A spoken name set on the control beats the layout's name and is used as it stands, without the
  // window's translation.
  if (!c.SpokenName().empty()) return c.SpokenName();
  if (!c.AccessibleName().empty()) {
    // Without a window there is nothing to translate with, so the layout's raw name is returned.
    Window* w = c.GetWindow();
    return w ? w->AccessibleText(c.AccessibleName()) : c.AccessibleName();
  }
  return Plain(c);
}

// The layout names the labelling control, which is looked up in the whole window. Callers must
// expect null: no label set, no window yet, or no control of that name.
Control* LabelOf(const Control& c) {
  if (c.AccessibleLabel().empty() || !c.GetWindow()) return nullptr;
  return c.GetWindow()->FindControl(c.AccessibleLabel());
}

// Whether a shown control is exposed: pictures, containers, empty texts and controls
// the layout marks as not accessible are not.
bool Exposed(const Control& c) {
  // The layout's mark is tested first and overrides role and text.
  if (c.AccessibleHidden()) return false;
  AtkRole role = RoleOfControl(c);
  if (role == ATK_ROLE_INVALID) return false;
  // A text is judged by its own words, not by its accessible name, so a blank one stays out even
  // if the layout names it.
  if (role == ATK_ROLE_LABEL || role == ATK_ROLE_TEXT) return !Plain(c).empty();
  if (role == ATK_ROLE_PUSH_BUTTON || role == ATK_ROLE_RADIO_BUTTON)
    // A picture that is only clicked (slideshow dots) and not a Tab stop decorates.
    return !OwnName(c).empty() || c.IsFocusable();
  return true;
}

// ---- node data ---------------------------------------------------------------------

Window* LiveWindow(const Node* n) {
  // The stored window pointer is compared with what the loop finds for the id and not followed
  // before that, since the window may be gone. A node with id 0, such as the application's, has no
  // live window.
  if (!n || !n->windowId) return nullptr;
  Window* w = MessageLoop::Instance().Find(n->windowId);
  return w == n->window ? w : nullptr;
}

std::string NameOf(const Node* n) {
  switch (n->kind) {
    case NodeKind::APP: {
      // The application is named after the first listed window without an owner, so a dialog's
      // title does not become the program's name.
      for (Node* w : S().windows)
        if (Window* win = LiveWindow(w); win && !win->Owner()) return win->AccessibleTitle();
      return "Setup";
    }
    case NodeKind::WINDOW: {
      Window* w = LiveWindow(n);
      return w ? w->AccessibleTitle() : std::string();
    }
    case NodeKind::STATUS: return n->said;
    case NodeKind::LINK: {
      auto* t = dynamic_cast<TextControl*>(n->control);
      if (!t) return {};
      FormattedText f = ParseMarkup(t->Text());
      // The markup is parsed anew on each call, and the text may have changed since the node was
      // built, so the index is checked against the links found now.
      if (n->index >= f.links.size()) return {};
      const TextLink& l = f.links[n->index];
      return f.text.substr(l.start, l.end - l.start);
    }
    case NodeKind::COMBO_LIST: return {};
    case NodeKind::COMBO_ITEM: {
      auto* combo = dynamic_cast<Combo*>(n->control);
      ComboItem* item = combo ? combo->Item(n->index) : nullptr;
      if (!item) return {};
      std::string t = PlainText(item->text).text;
      // Just leading spaces are cut here, unlike in Plain, which trims both ends. An entry of
      // nothing but spaces has an empty name.
      size_t a = t.find_first_not_of(' ');
      return a == std::string::npos ? std::string() : t.substr(a);
    }
    case NodeKind::CONTROL: break;
  }
  // The other kinds have returned by now, so this is a control's own node and its control pointer
  // is set.
  const Control& c = *n->control;
  // A text opened by a link (the licence) is named by that link's words, its title.
  if (n->role == ATK_ROLE_TEXT && c.AccessibleName().empty())
    if (auto* label = dynamic_cast<const TextControl*>(LabelOf(c))) {
      FormattedText f = ParseMarkup(label->Text());
      if (!f.links.empty()) return f.text.substr(f.links[0].start, f.links[0].end - f.links[0].start);
    }
  // For these roles the control's text is a value, so the name comes from the given names first,
  // then from the labelling control. A control of another role joins them once the layout gives it
  // a label.
  if (n->role == ATK_ROLE_ENTRY || n->role == ATK_ROLE_PASSWORD_TEXT || n->role == ATK_ROLE_COMBO_BOX ||
      n->role == ATK_ROLE_PROGRESS_BAR || !c.AccessibleLabel().empty()) {
    if (!c.AccessibleName().empty() || !c.SpokenName().empty()) return OwnName(c);
    if (Control* label = LabelOf(c)) return Plain(*label);
    return {};  // an entry's text is its value, not its name
  }
  // A long text (the licence) is read through its text, not announced as a name.
  if (n->role == ATK_ROLE_TEXT) return c.AccessibleName().empty() ? std::string() : OwnName(c);
  return OwnName(c);
}

// The text that the ATK text interface serves and that Tell compares. Offsets given to readers
// count characters of this string, so a change here moves the caret and range results as well.
std::string TextOf(const Node* n) {
  if (n->kind == NodeKind::STATUS) return n->said;
  if (n->kind != NodeKind::CONTROL || !n->control) return {};
  // A password is read as its mask, never as what was typed.
  if (auto* e = dynamic_cast<ui::Edit*>(n->control)) return e->ShownText();
  if (n->role == ATK_ROLE_ENTRY || n->role == ATK_ROLE_PASSWORD_TEXT) return n->control->Text();
  // A text read with a caret keeps every character, so offsets are the caret's.
  if (auto* r = dynamic_cast<RichEdit*>(n->control); r && r->HasCaret()) return r->ShownText();
  // Other texts are trimmed by Plain. They have no caret, so losing the leading blanks shifts no
  // offset that CaretOf reports.
  return Plain(*n->control);
}

// Builds the states as a bit mask with one bit per AtkStateType. Tell finds changes by XOR of two
// masks, and ObjRefStateSet unpacks the mask for readers.
uint64_t StatesOf(const Node* n) {
  uint64_t st = 0;
  State& s = S();
  switch (n->kind) {
    case NodeKind::APP: return 0;
    case NodeKind::WINDOW: {
      Window* w = LiveWindow(n);
      if (!w) return Bit(ATK_STATE_DEFUNCT);
      st |= Bit(ATK_STATE_ENABLED) | Bit(ATK_STATE_SENSITIVE);
      if (w->IsVisible()) st |= Bit(ATK_STATE_VISIBLE) | Bit(ATK_STATE_SHOWING);
      if (s.active == n) st |= Bit(ATK_STATE_ACTIVE);
      // A window with an owner is reported as modal, the same test by which Sync gives it the
      // dialog role.
      if (w->Owner()) st |= Bit(ATK_STATE_MODAL);
      return st;
    }
    case NodeKind::STATUS: {
      // Of the status nodes, just the newest counts as showing. The older ones stay in the tree
      // without the visible and showing states.
      if (IsNewestStatus(n)) st |= Bit(ATK_STATE_VISIBLE) | Bit(ATK_STATE_SHOWING);
      return st | Bit(ATK_STATE_ENABLED);
    }
    default: break;
  }
  Control* c = n->control;
  if (!c) return Bit(ATK_STATE_DEFUNCT);
  bool enabled = c->IsEnabled();
  // A control counts as enabled if it and its ancestors are, so disabling a container disables
  // what is in it. The walk stops at the first disabled one.
  for (Control* p = c->Parent(); p && enabled; p = p->Parent()) enabled = p->IsEnabled();
  if (enabled) st |= Bit(ATK_STATE_ENABLED) | Bit(ATK_STATE_SENSITIVE);
  // BuildWindow makes nodes for shown controls and Sync releases the rest, so having a node
  // already means being visible.
  st |= Bit(ATK_STATE_VISIBLE) | Bit(ATK_STATE_SHOWING);
  if (n->kind == NodeKind::COMBO_LIST) {
    auto* combo = dynamic_cast<Combo*>(c);
    // A closed list keeps the visible state but loses showing, and so do its entries below. The
    // nodes stay in the tree while the list is closed.
    return combo && combo->IsDropped() ? st : st & ~Bit(ATK_STATE_SHOWING);
  }
  if (n->kind == NodeKind::COMBO_ITEM) {
    auto* combo = dynamic_cast<Combo*>(c);
    st |= Bit(ATK_STATE_SELECTABLE) | Bit(ATK_STATE_FOCUSABLE);
    // The index is the entry's own position in the combo, hidden entries included, which is what
    // CurSel counts too.
    if (combo && combo->CurSel() == static_cast<int>(n->index)) st |= Bit(ATK_STATE_SELECTED);
    if (s.focused == n) st |= Bit(ATK_STATE_FOCUSED);
    if (!combo || !combo->IsDropped()) st &= ~Bit(ATK_STATE_SHOWING);
    return st;
  }
  if (n->kind == NodeKind::LINK) {
    st |= Bit(ATK_STATE_FOCUSABLE);
    if (s.focused == n) st |= Bit(ATK_STATE_FOCUSED);
    return st;
  }
  if (c->IsFocusable()) st |= Bit(ATK_STATE_FOCUSABLE);
  if (s.focused == n) st |= Bit(ATK_STATE_FOCUSED);
  switch (n->role) {
    case ATK_ROLE_CHECK_BOX:
    case ATK_ROLE_RADIO_BUTTON:
      st |= Bit(ATK_STATE_CHECKABLE);
      // The role was derived from the control's class by RoleOfControl, which is what allows the
      // unchecked casts in this switch.
      if (static_cast<Option*>(c)->IsSelected()) st |= Bit(ATK_STATE_CHECKED);
      break;
    case ATK_ROLE_ENTRY:
    case ATK_ROLE_PASSWORD_TEXT:
      st |= Bit(ATK_STATE_SINGLE_LINE) | Bit(ATK_STATE_SELECTABLE_TEXT);
      // A disabled entry is reported as read-only even if its own flag allows typing. The
      // inherited enabled value from above is used here.
      if (!static_cast<Edit*>(c)->IsReadOnly() && enabled) st |= Bit(ATK_STATE_EDITABLE);
      else st |= Bit(ATK_STATE_READ_ONLY);
      break;
    case ATK_ROLE_COMBO_BOX:
      if (static_cast<Combo*>(c)->IsDropped()) st |= Bit(ATK_STATE_EXPANDED);
      st |= Bit(ATK_STATE_EXPANDABLE);
      break;
    case ATK_ROLE_PROGRESS_BAR: st |= Bit(ATK_STATE_HORIZONTAL); break;
    case ATK_ROLE_TEXT: st |= Bit(ATK_STATE_MULTI_LINE) | Bit(ATK_STATE_READ_ONLY); break;
    case ATK_ROLE_LABEL:
      st |= Bit(ATK_STATE_READ_ONLY);
      st |= Bit(ATK_STATE_MULTI_LINE);
      break;
    default: break;
  }
  return st;
}

// The caret as a character offset, or -1 for a node without one. The controls count bytes: with
// the caret after "é", which takes two bytes in UTF-8, byte 2 becomes offset 1.
int CaretOf(const Node* n) {
  if (n->kind != NodeKind::CONTROL) return -1;
  if (auto* e = dynamic_cast<ui::Edit*>(n->control)) return static_cast<int>(CharAt(e->Text(), e->Caret()));
  if (auto* r = dynamic_cast<RichEdit*>(n->control); r && r->HasCaret())
    return static_cast<int>(CharAt(r->ShownText(), r->Caret()));
  return -1;
}

// Box of a node in layout pixels of its window.
Rect BoxOf(const Node* n) {
  if (n->kind == NodeKind::WINDOW) {
    Window* w = LiveWindow(n);
    return w ? Rect{0, 0, w->ClientSize().cx, w->ClientSize().cy} : Rect{};
  }
  if (!n->control) return {};
  if (n->kind == NodeKind::LINK) {
    auto* t = dynamic_cast<TextControl*>(n->control);
    // Without a known extent for the link, the box of the whole text at the end of the method
    // serves instead.
    if (auto box = t ? t->LinkExtent(n->index) : std::nullopt) return *box;
  }
  if (n->kind == NodeKind::COMBO_ITEM || n->kind == NodeKind::COMBO_LIST) {
    auto* combo = dynamic_cast<Combo*>(n->control);
    // The popup's boxes are used just while the list is open. A closed list and its entries report
    // the combo's own box, as does an entry for which ItemBox gives none.
    if (combo && combo->IsDropped()) {
      if (n->kind == NodeKind::COMBO_LIST) return combo->PopupBox();
      if (auto box = combo->ItemBox(n->index)) return *box;
    }
  }
  return n->control->Pos();
}

// ---- the tree of a window -----------------------------------------------------------

void Emit(AtkObject* obj, const char* signal, gint index, AtkObject* child) {
  // While no bridge is set, nothing is emitted and the tree is still kept up to date without
  // events.
  if (S().bridge) g_signal_emit_by_name(obj, signal, index, child);
}

// Children of a node from the list wanted now: removals first, then additions, each
// told to readers.
void SetChildren(Node* parent, const std::vector<Node*>& wanted) {
  std::vector<Node*>& have = parent->children;
  // Walking from the end keeps the reported indices right. With A, B, C, D and A, D wanted, C goes
  // at index 2 and then B at index 1, each index being valid at the moment it is told.
  for (size_t i = have.size(); i-- > 0;)
    if (std::find(wanted.begin(), wanted.end(), have[i]) == wanted.end()) {
      Node* gone = have[i];
      have.erase(have.begin() + static_cast<long>(i));
      Emit(parent->obj, "children-changed::remove", static_cast<gint>(i), gone->obj);
    }
  // The usual case after a turn in which nothing moved: same nodes, same order, no events.
  if (have == wanted) return;
  std::vector<Node*> old = have;
  // The new list is stored before the additions are told, so a reader that asks for the child at
  // the told index finds it. Nodes that merely change places are reordered without an event.
  have = wanted;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (std::find(old.begin(), old.end(), wanted[i]) == old.end())
      Emit(parent->obj, "children-changed::add", static_cast<gint>(i), wanted[i]->obj);
}

// Finds or makes the node for one piece of a control. Index -1 is the control itself, -2 a combo's
// list, and 0 upwards a link or an entry. Reusing the node between turns keeps the same accessible
// object, so readers' references and the last told values stay good.
Node* Part(WindowId id, Node* parent, Window* w, Control* c, int index, NodeKind kind, AtkRole role) {
  auto& slot = S().parts[id][{c, index}];
  // The key holds just an address, which a new control may have taken over from a deleted one, and
  // an edit may turn into a password field. The class name, kind and role must therefore match, or
  // the node is made anew.
  if (slot && (slot->controlKind != c->Kind() || slot->kind != kind || slot->role != role)) Release(slot);
  // The negative indices are key values and are stored as 0 in the node.
  if (!slot) slot = MakeNode(kind, role, parent, w, c, index < 0 ? 0 : static_cast<size_t>(index));
  return slot.get();
}

// The nodes of a window's shown controls in reading order, with their parts.
// The exposed controls under `c` in reading order: each container's shown children are
// ordered by their boxes (rows top to bottom, each row left to right or right to left),
// so a column of two lines beside a button is read before the button.
void CollectShown(Window& w, Control& c, std::vector<Control*>& out) {
  // A container gets no node of its own. Its contents are gathered straight into the list, so the
  // exposed controls all become direct children of the window.
  auto* box = dynamic_cast<Container*>(&c);
  if (!box) {
    if (c.IsShown() && InClientArea(w, c) && Exposed(c)) out.push_back(&c);
    return;
  }
  std::vector<Control*> kids;
  std::vector<Box> boxes;
  for (size_t i = 0; i < box->Count(); ++i) {
    Control* k = box->At(i);
    // Hidden children are left out before sorting, so their boxes cannot shape the rows, and a
    // hidden container takes its whole subtree with it.
    if (!k || !k->IsShown()) continue;
    kids.push_back(k);
    boxes.push_back(Box{k->Pos().left, k->Pos().top, k->Pos().right, k->Pos().bottom});
  }
  // The positions returned refer to boxes, which runs parallel to kids, so both must be filled
  // together.
  for (size_t i : ReadingOrder(boxes, w.IsRightToLeft())) CollectShown(w, *kids[i], out);
}

// Makes or refreshes the nodes of one window and returns its direct children. Each key touched
// goes into used, and Sync releases the parts whose key is missing there, so a new kind of part
// must be recorded too.
std::vector<Node*> BuildWindow(Node* wn, Window& w, std::set<std::pair<Control*, int>>& used) {
  std::vector<Control*> shown;
  if (w.Root()) CollectShown(w, *w.Root(), shown);
  std::vector<Node*> out;
  for (Control* c : shown) {
    Node* n = Part(w.Id(), wn, &w, c, -1, NodeKind::CONTROL, RoleOfControl(*c));
    used.insert({c, -1});
    std::vector<Node*> kids;
    if (auto* t = dynamic_cast<TextControl*>(c); t && n->role == ATK_ROLE_LABEL) {
      size_t links = t->Links().size();
      for (size_t k = 0; k < links; ++k) {
        kids.push_back(Part(w.Id(), n, &w, c, static_cast<int>(k), NodeKind::LINK, ATK_ROLE_LINK));
        used.insert({c, static_cast<int>(k)});
      }
    }
    if (auto* combo = dynamic_cast<Combo*>(c)) {
      // The list and its entries: index -2 is the list itself.
      Node* list = Part(w.Id(), n, &w, c, -2, NodeKind::COMBO_LIST, ATK_ROLE_MENU);
      used.insert({c, -2});
      std::vector<Node*> entries;
      for (size_t k = 0; k < combo->ItemCount(); ++k) {
        // Hidden entries get no node, but k still counts them. If entry 1 is hidden, entry 2 is
        // the list's child 1 and keeps index 2, so child position and index must not be mixed up.
        if (!combo->Item(k)->visible) continue;
        entries.push_back(Part(w.Id(), list, &w, c, static_cast<int>(k), NodeKind::COMBO_ITEM, ATK_ROLE_MENU_ITEM));
        used.insert({c, static_cast<int>(k)});
      }
      SetChildren(list, entries);
      kids.push_back(list);
    }
    SetChildren(n, kids);
    out.push_back(n);
  }
  // An edit, combo or check box and the text that labels it point at each other.
  for (Node* n : out) {
    Control* label = LabelOf(*n->control);
    auto it = label ? S().parts[w.Id()].find({label, -1}) : S().parts[w.Id()].end();
    // A label that is not exposed has no node to point at.
    if (it == S().parts[w.Id()].end()) continue;
    AtkObject* target = it->second->obj;
    // A text opened by a link is labelled by that link (its title), not the whole line.
    if (n->role == ATK_ROLE_TEXT && !it->second->children.empty() && it->second->children[0]->kind == NodeKind::LINK)
      target = it->second->children[0]->obj;
    AtkRelationSet* set = atk_object_ref_relation_set(n->obj);
    // This runs after every turn, so the relation is added just once per target. Both directions
    // are set together, and the test on one stands for both.
    if (!atk_relation_set_contains_target(set, ATK_RELATION_LABELLED_BY, target)) {
      atk_object_add_relationship(n->obj, ATK_RELATION_LABELLED_BY, target);
      atk_object_add_relationship(target, ATK_RELATION_LABEL_FOR, n->obj);
    }
    g_object_unref(set);
  }
  return out;
}

void Announce(Node* wn, const std::string& text);
// Compares what a node says now with what was last told, emits an event for each difference, then
// does the same for its children. The first visit just records, because a new node has already
// been announced by children-changed.
void Tell(Node* n) {
  State& s = S();
  Told now;
  now.name = NameOf(n);
  now.states = StatesOf(n);
  if (IfacesOf(n->kind, n->role) & IF_TEXT) now.text = TextOf(n);
  auto* p = n->kind == NodeKind::CONTROL ? dynamic_cast<Progress*>(n->control) : nullptr;
  if (p) now.value = p->Value();
  auto* combo = n->kind == NodeKind::CONTROL ? dynamic_cast<Combo*>(n->control) : nullptr;
  if (combo) now.selected = combo->CurSel();
  Told& was = n->told;
  bool first = !was.once;
  now.once = true;
  if (s.bridge && !first) {
    if (now.name != was.name) g_object_notify(G_OBJECT(n->obj), "accessible-name");
    uint64_t diff = now.states ^ was.states;
    for (int b = 0; b < 64 && diff; ++b)
      if ((diff & (uint64_t{1} << b)) && b != ATK_STATE_FOCUSED)
        atk_object_notify_state_change(n->obj, static_cast<AtkStateType>(b), (now.states >> b) & 1);
    if (now.text != was.text) {
      // A change is told as the whole old text going and the whole new one coming: "abc" to "abcd"
      // removes 3 characters at 0 and inserts 4 at 0. An empty side is skipped.
      glong oldLen = CharCount(was.text), newLen = CharCount(now.text);
      if (oldLen) g_signal_emit_by_name(n->obj, "text-remove", 0, static_cast<gint>(oldLen), was.text.c_str());
      if (newLen) g_signal_emit_by_name(n->obj, "text-insert", 0, static_cast<gint>(newLen), now.text.c_str());
    }
    if (p && now.value != was.value) {
      g_object_notify(G_OBJECT(n->obj), "accessible-value");
      g_signal_emit_by_name(n->obj, "value-changed", static_cast<gdouble>(now.value), "");
    }
    // The first child of a combo is its list, which carries the selection interface, so the event
    // comes from there.
    if (combo && now.selected != was.selected && !n->children.empty())
      g_signal_emit_by_name(n->children[0]->obj, "selection-changed");
  }
  // The caret shares the value field with the progress value. No clash arises, since a progress
  // bar has no caret.
  if (int caret = CaretOf(n); caret >= 0) {
    if (s.bridge && !first && caret != was.value) g_signal_emit_by_name(n->obj, "text-caret-moved", caret);
    now.value = caret;
  }
  // This comes before told is replaced, so n->told still holds the previous values during the
  // call.
  if (p) AnnounceProgress(n);
  was = std::move(now);
  for (Node* c : n->children) Tell(c);
}
// Repeats the present active window and focus without changing either, for a listener that missed
// the original events. When the focus is the window itself, the activation has already said it.
void RetellActiveAndFocus() {
  State& s = S();
  if (!s.bridge) return;
  if (s.active) {
    g_signal_emit_by_name(s.active->obj, "activate");
    atk_object_notify_state_change(s.active->obj, ATK_STATE_ACTIVE, TRUE);
  }
  if (s.focused && s.focused != s.active) {
    atk_object_notify_state_change(s.focused->obj, ATK_STATE_FOCUSED, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    atk_focus_tracker_notify(s.focused->obj);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

}  // namespace detail

using namespace detail;

// Sorts boxes into rows and returns their positions in reading order. A row is opened by its
// topmost box and takes in the following ones whose vertical middle lies above that box's bottom.
// With a first box from 0 to 40, one from 10 to 30 has its middle at 20 and joins, while one from
// 36 to 56 has 46 and starts a new row.
std::vector<size_t> ReadingOrder(const std::vector<Box>& boxes, bool rightToLeft) {
  std::vector<size_t> idx(boxes.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // Stable sorting keeps boxes with equal tops in their layout order, so the result does not
  // flicker between turns.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return boxes[a].top < boxes[b].top; });
  std::vector<size_t> out;
  for (size_t i = 0; i < idx.size();) {
    const Box& first = boxes[idx[i]];
    size_t j = i + 1;
    while (j < idx.size() && (boxes[idx[j]].top + boxes[idx[j]].bottom) / 2 < first.bottom) ++j;
    std::vector<size_t> row(idx.begin() + static_cast<long>(i), idx.begin() + static_cast<long>(j));
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) {
      // Right to left compares right edges, as the reading of such a row starts there.
      return rightToLeft ? boxes[a].right > boxes[b].right : boxes[a].left < boxes[b].left;
    });
    out.insert(out.end(), row.begin(), row.end());
    i = j;
  }
  return out;
}

// Brings the tree in line with the windows and tells the differences. The order matters: gone
// windows leave first, then the shown ones are rebuilt, then activation, changed contents and
// focus are told, so that each event speaks of nodes already in place.
void Sync() {
  State& s = S();
  if (!s.started) return;
  MessageLoop& loop = MessageLoop::Instance();
  // Windows that went or were hidden leave the tree.
  std::vector<Node*> wanted;
  // The live windows are gathered from the known nodes and from the loop's list before anything is
  // removed.
  std::set<WindowId> live;
  for (auto& [id, node] : s.windowNodes) {
    Window* w = LiveWindow(node.get());
    if (w && w->IsVisible() && !w->IsClosed()) live.insert(id);
  }
  for (Window* w : loop.Windows())
    if (w->IsVisible() && !w->IsClosed() && w->Id()) live.insert(w->Id());
  for (auto it = s.windowNodes.begin(); it != s.windowNodes.end();) {
    if (live.count(it->first)) {
      ++it;
      continue;
    }
    WaitForReader(it->first);
    Node* gone = it->second.get();
    auto pos = std::find(s.windows.begin(), s.windows.end(), gone);
    if (pos != s.windows.end()) {
      // The index is taken before the erase, as readers need the position the window had.
      gint index = static_cast<gint>(pos - s.windows.begin());
      s.windows.erase(pos);
      if (s.bridge) {
        g_signal_emit_by_name(gone->obj, "deactivate");
        g_signal_emit_by_name(gone->obj, "destroy");
      }
      Emit(s.root, "children-changed::remove", index, gone->obj);
    }
    // The parts go before the window's node, since they hold a plain pointer to it as their
    // parent.
    for (auto& [key, part] : s.parts[it->first]) Release(part);
    s.parts.erase(it->first);
    for (auto& st : s.statusNodes[it->first]) Release(st);
    s.statusNodes.erase(it->first);
    Release(it->second);
    it = s.windowNodes.erase(it);
  }
  std::vector<Node*> appeared;
  for (Window* w : loop.Windows()) {
    if (!live.count(w->Id())) continue;
    auto& slot = s.windowNodes[w->Id()];
    if (!slot) {
      // The alert mark outranks ownership, so an owned window marked as an alert is not a dialog
      // here. The role is fixed when the node is made.
      AtkRole role = w->IsAccessibleAlert() ? ATK_ROLE_ALERT : w->Owner() ? ATK_ROLE_DIALOG : ATK_ROLE_FRAME;
      slot = MakeNode(NodeKind::WINDOW, role, nullptr, w, nullptr, 0);
      s.windows.push_back(slot.get());
      Emit(s.root, "children-changed::add", static_cast<gint>(s.windows.size() - 1), slot->obj);
      appeared.push_back(slot.get());
    }
    Node* wn = slot.get();
    std::set<std::pair<Control*, int>> used;
    std::vector<Node*> kids = BuildWindow(wn, *w, used);
    auto& parts = s.parts[w->Id()];
    // Status nodes come after the controls and are not in parts, so the sweep below leaves them
    // alone.
    if (auto st = s.statusNodes.find(w->Id()); st != s.statusNodes.end())
      for (auto& n : st->second) kids.push_back(n.get());
    SetChildren(wn, kids);
    // The sweep comes after SetChildren, which still needs the leaving nodes' objects for its
    // removal events.
    for (auto it = parts.begin(); it != parts.end();) {
      if (used.count(it->first)) ++it;
      else {
        Release(it->second);
        it = parts.erase(it);
      }
    }
  }
  // The active window: the newest shown one that has no modal window over it.
  Node* active = nullptr;
  // Windows are appended as they appear, so the loop ends on the latest one, or on null when none
  // is shown.
  for (Node* n : s.windows) active = n;
  if (active != s.active) {
    // If the active window has just been released, Release has already cleared s.active. Then old
    // is null, and the deactivate event was sent during the removal above.
    Node* old = s.active;
    s.active = active;
    if (s.bridge) {
      if (old) {
        g_signal_emit_by_name(old->obj, "deactivate");
        atk_object_notify_state_change(old->obj, ATK_STATE_ACTIVE, FALSE);
      }
      if (active) {
        for (Node* n : appeared)
          if (n == active) g_signal_emit_by_name(n->obj, "create");
        g_signal_emit_by_name(active->obj, "activate");
        atk_object_notify_state_change(active->obj, ATK_STATE_ACTIVE, TRUE);
      }
    }
  }
  // Contents are told before the focus moves, so a name that changed in the same turn is out
  // before the reader announces the focused control.
  for (Node* n : s.windows) Tell(n);
  // Focus: the focused control of the active window (a text with links: its first link).
  Node* focus = active;
  if (Window* w = active ? LiveWindow(active) : nullptr; w && w->Focused()) {
    auto& parts = s.parts[w->Id()];
    auto it = parts.find({w->Focused(), -1});
    if (it != parts.end()) {
      focus = it->second.get();
      if (focus->role == ATK_ROLE_LABEL && !focus->children.empty()) focus = focus->children[0];
      // In an open list the entry the arrows are on has the focus, as in a menu.
      if (auto* combo = dynamic_cast<Combo*>(w->Focused()); combo && combo->HotItem() >= 0)
        if (auto item = parts.find({combo, combo->HotItem()}); item != parts.end()) focus = item->second.get();
    }
  }
  if (focus != s.focused) {
    Node* old = s.focused;
    // Stored before the events go out, so a reader that asks for states from within a handler gets
    // the new focus.
    s.focused = focus;
    if (s.bridge) {
      if (old) atk_object_notify_state_change(old->obj, ATK_STATE_FOCUSED, FALSE);
      if (focus) {
        atk_object_notify_state_change(focus->obj, ATK_STATE_FOCUSED, TRUE);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_focus_tracker_notify(focus->obj);
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
    }
  }
}

// Lists a window's accessibles as text, one line each: two spaces per level, then role and name
// with a bar between. It walks through the public ATK calls instead of the nodes, so it shows what
// a reader would get. An empty result means the window is not in the tree.
std::vector<std::string> DescribeTree(Window& window) {
  StartCore();
  Sync();
  std::vector<std::string> out;
  auto it = S().windowNodes.find(window.Id());
  if (it == S().windowNodes.end()) return out;
  std::function<void(AtkObject*, int)> walk = [&](AtkObject* obj, int depth) {
    const gchar* name = atk_object_get_name(obj);
    out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + atk_role_get_name(atk_object_get_role(obj)) + "|" +
                  (name ? name : ""));
    gint n = atk_object_get_n_accessible_children(obj);
    for (gint i = 0; i < n; ++i) {
      // The child comes with a reference of its own, given back after its subtree has been walked.
      AtkObject* child = atk_object_ref_accessible_child(obj, i);
      if (!child) continue;
      walk(child, depth + 1);
      g_object_unref(child);
    }
  };
  walk(it->second->obj, 0);
  return out;
}

}  // namespace ui::accessibility
