/*
 * Presents the program's own windows and controls to screen readers as a tree of ATK objects,
 * which the ATK bridge carries to AT-SPI. StartIfListened brings the bridge up when a reader's bus
 * is found; Sync then matches the tree to the live windows and sends events for what changed.
 * Requests from readers read the controls directly, but actions and edits are posted to the
 * message loop. PrepareWait and FinishWait let GLib's sources share the loop's poll. Everything
 * rests on one State without a lock, so the calls belong on the thread that runs the loop.
 */
#include "ui/Accessibility.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/Logging.h"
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

#ifndef SETUP_UI_VERSION
#define SETUP_UI_VERSION "0"
#endif

namespace ui::accessibility {
namespace {

// What one accessible stands for.
enum class NodeKind { APP, WINDOW, CONTROL, LINK, COMBO_LIST, COMBO_ITEM, STATUS };

// Bits that IfacesOf combines into a mask; TypeFor makes one GObject type per mask. A push button
// gets 1 + 2 = 3, for example.
enum Iface : unsigned {
  IF_COMPONENT = 1,
  IF_ACTION = 2,
  IF_TEXT = 4,
  IF_EDITABLE = 8,
  IF_VALUE = 16,
  IF_SELECTION = 32,
  IF_WINDOW = 64,
};

struct Node;

// The ATK part has to come first, since GObject treats a pointer to this struct as a pointer to
// its parent. A reader may hold the object after its control is gone; node is then null, and
// callbacks have to cope with that.
struct UiAccessible {
  AtkObject parent;
  Node* node;
};
struct UiAccessibleClass {
  AtkObjectClass parent;
};

// What was last told to readers about a node, to send events for changes only.
struct Told {
  // False until the first Tell, which records the values without sending events.
  bool once = false;
  std::string name, text;
  uint64_t states = 0;
  // Holds a progress bar's value, or the caret position in characters for an edit.
  int value = INT32_MIN;
  int selected = -2;
};

// Owned by the maps in State, apart from the root. The parent, child, window and control pointers
// are borrowed; Sync drops a node once its control is no longer shown.
struct Node {
  NodeKind kind = NodeKind::CONTROL;
  AtkObject* obj = nullptr;
  Node* parent = nullptr;
  Window* window = nullptr;
  WindowId windowId = 0;
  Control* control = nullptr;
  // A new control may get the address of a destroyed one. The kind remembered here lets Part
  // notice when such a control is of another type.
  std::string controlKind;
  size_t index = 0;  // link or combo entry
  AtkRole role = ATK_ROLE_UNKNOWN;
  std::vector<Node*> children;
  // ATK takes the name as a bare pointer, so the string has to outlive the call that returns it.
  std::string nameCache;
  Told told;
  // Progress announcements: the last tenth announced.
  int announcedTenth = -1;
};

struct State {
  bool started = false;  // the accessibles exist (bridge or not)
  bool bridge = false;   // the bridge is up
  bool tried = false;
  AtkObject* root = nullptr;
  // Borrowed from windowNodes. The order matters: Sync takes the last entry as the active window.
  std::vector<Node*> windows;  // shown windows, in the order they appeared
  std::map<WindowId, std::unique_ptr<Node>> windowNodes;
  // Per window: its control nodes by control (and by link / entry index for the parts).
  std::map<WindowId, std::map<std::pair<Control*, int>, std::unique_ptr<Node>>> parts;
  std::map<WindowId, std::unique_ptr<Node>> statusNodes;
  std::map<WindowId, std::string> statusText;
  Node* focused = nullptr;
  Node* active = nullptr;
  // GLib's side of the wait.
  std::vector<GPollFD> gfds;
  gint maxPriority = 0;
  // Set by PrepareWait and cleared by FinishWait, so that the GLib check runs only after a
  // matching prepare.
  bool prepared = false;
};

State& S() {
  static State s;
  return s;
}

// Null for a null object and for an accessible that Release has cut loose from its node.
Node* NodeOf(gpointer obj) { return obj ? reinterpret_cast<UiAccessible*>(obj)->node : nullptr; }

// ---- what a control says -------------------------------------------------------------

std::string Plain(const Control& c) {
  auto* t = dynamic_cast<const TextControl*>(&c);
  // Markup and plain texts go through different parsers, so that readers get the words without
  // formatting codes.
  std::string text = t && t->IsMarkup() ? ParseMarkup(c.Text()).text : PlainText(c.Text()).text;
  // Leading and trailing blanks (" English") say nothing.
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

bool InClientArea(const Window& w, const Control& c) {
  const Rect& p = c.Pos();
  Size s = w.ClientSize();
  // A partial overlap is enough, a shared edge is not: in a client area 600 wide, a control with
  // left 599 counts and one with left 600 does not.
  return !p.IsEmpty() && p.top < s.cy && p.left < s.cx && p.bottom > 0 && p.right > 0;
}

AtkRole RoleOfControl(const Control& c) {
  // The first match wins. StatesOf casts a check box to Option, so a CheckBox is an Option too and
  // has to be tested before it. ATK_ROLE_INVALID at the end means the control is not exposed.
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
  if (!c.AccessibleName().empty()) {
    Window* w = c.GetWindow();
    // Translation needs the window; a control without one gives the layout's name as it stands.
    return w ? w->AccessibleText(c.AccessibleName()) : c.AccessibleName();
  }
  return Plain(c);
}

Control* LabelOf(const Control& c) {
  if (c.AccessibleLabel().empty() || !c.GetWindow()) return nullptr;
  return c.GetWindow()->FindControl(c.AccessibleLabel());
}

// Whether a shown control is exposed: pictures, containers, empty texts and controls
// the layout marks as not accessible are not.
bool Exposed(const Control& c) {
  if (c.AccessibleHidden()) return false;
  AtkRole role = RoleOfControl(c);
  if (role == ATK_ROLE_INVALID) return false;
  if (role == ATK_ROLE_LABEL || role == ATK_ROLE_TEXT) return !Plain(c).empty();
  if (role == ATK_ROLE_PUSH_BUTTON || role == ATK_ROLE_RADIO_BUTTON)
    // A picture that is only clicked (slideshow dots) and not a Tab stop decorates.
    return !OwnName(c).empty() || c.IsFocusable();
  return true;
}

// The kind decides first; the role is looked at only for ordinary controls. The mask picks the
// object's type, so it has to follow from kind and role alone and stay fixed for a node's life.
unsigned IfacesOf(NodeKind kind, AtkRole role) {
  unsigned m = IF_COMPONENT;
  switch (kind) {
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

// ---- node data ---------------------------------------------------------------------

Window* LiveWindow(const Node* n) {
  if (!n || !n->windowId) return nullptr;
  // The stored pointer is only compared, not followed: the window may be destroyed already, and
  // its id is looked up to find out.
  Window* w = MessageLoop::Instance().Find(n->windowId);
  return w == n->window ? w : nullptr;
}

std::string NameOf(const Node* n) {
  switch (n->kind) {
    case NodeKind::APP: {
      // The application takes the title of the first shown window without an owner, so a dialog's
      // title is not used for it.
      for (Node* w : S().windows)
        if (Window* win = LiveWindow(w); win && !win->Owner()) return win->Title();
      return "Setup";
    }
    case NodeKind::WINDOW: {
      Window* w = LiveWindow(n);
      return w ? w->Title() : std::string();
    }
    case NodeKind::STATUS: return S().statusText[n->windowId];
    case NodeKind::LINK: {
      auto* t = dynamic_cast<TextControl*>(n->control);
      if (!t) return {};
      // Parsed again at each request, because the text may have changed since the node was made. A
      // link index that no longer exists gives an empty name.
      FormattedText f = ParseMarkup(t->Text());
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
      size_t a = t.find_first_not_of(' ');
      return a == std::string::npos ? std::string() : t.substr(a);
    }
    case NodeKind::CONTROL: break;
  }
  const Control& c = *n->control;
  // For these roles, and for any control with a label in the layout, the accessible name comes
  // first, then the label's text. Without either the name stays empty.
  if (n->role == ATK_ROLE_ENTRY || n->role == ATK_ROLE_PASSWORD_TEXT || n->role == ATK_ROLE_COMBO_BOX ||
      n->role == ATK_ROLE_PROGRESS_BAR || !c.AccessibleLabel().empty()) {
    if (!c.AccessibleName().empty()) return OwnName(c);
    if (Control* label = LabelOf(c)) return Plain(*label);
    return {};  // an entry's text is its value, not its name
  }
  // A long text (the licence) is read through its text, not announced as a name.
  if (n->role == ATK_ROLE_TEXT) return c.AccessibleName().empty() ? std::string() : OwnName(c);
  return OwnName(c);
}

std::string TextOf(const Node* n) {
  if (n->kind == NodeKind::STATUS) return S().statusText[n->windowId];
  if (n->kind != NodeKind::CONTROL || !n->control) return {};
  // A password is read as its mask, never as what was typed.
  if (auto* e = dynamic_cast<ui::Edit*>(n->control)) return e->ShownText();
  if (n->role == ATK_ROLE_ENTRY || n->role == ATK_ROLE_PASSWORD_TEXT) return n->control->Text();
  return Plain(*n->control);
}

// States are kept as bits of one 64-bit value, so two sets can be compared with a single XOR. This
// holds for state numbers below 64.
uint64_t Bit(AtkStateType s) { return uint64_t{1} << s; }

uint64_t StatesOf(const Node* n) {
  uint64_t st = 0;
  State& s = S();
  switch (n->kind) {
    case NodeKind::APP: return 0;
    case NodeKind::WINDOW: {
      Window* w = LiveWindow(n);
      // The node can outlast its window until the next Sync; a reader that asks in between is told
      // the object is gone.
      if (!w) return Bit(ATK_STATE_DEFUNCT);
      st |= Bit(ATK_STATE_ENABLED) | Bit(ATK_STATE_SENSITIVE);
      if (w->IsVisible()) st |= Bit(ATK_STATE_VISIBLE) | Bit(ATK_STATE_SHOWING);
      if (s.active == n) st |= Bit(ATK_STATE_ACTIVE);
      if (w->Owner()) st |= Bit(ATK_STATE_MODAL);
      return st;
    }
    case NodeKind::STATUS: {
      if (!s.statusText[n->windowId].empty()) st |= Bit(ATK_STATE_VISIBLE) | Bit(ATK_STATE_SHOWING);
      return st | Bit(ATK_STATE_ENABLED);
    }
    default: break;
  }
  Control* c = n->control;
  if (!c) return Bit(ATK_STATE_DEFUNCT);
  bool enabled = c->IsEnabled();
  // A control inside a disabled container counts as disabled, even if its own flag says otherwise.
  // The walk ends at the first disabled ancestor.
  for (Control* p = c->Parent(); p && enabled; p = p->Parent()) enabled = p->IsEnabled();
  if (enabled) st |= Bit(ATK_STATE_ENABLED) | Bit(ATK_STATE_SENSITIVE);
  // Set without a test, because only shown controls get nodes. The list and entries of a closed
  // combo lose SHOWING again below.
  st |= Bit(ATK_STATE_VISIBLE) | Bit(ATK_STATE_SHOWING);
  if (n->kind == NodeKind::COMBO_LIST) {
    auto* combo = dynamic_cast<Combo*>(c);
    return combo && combo->IsDropped() ? st : st & ~Bit(ATK_STATE_SHOWING);
  }
  if (n->kind == NodeKind::COMBO_ITEM) {
    auto* combo = dynamic_cast<Combo*>(c);
    st |= Bit(ATK_STATE_SELECTABLE);
    // The index is the entry's place in the combo, not among the accessible children, which leave
    // out hidden entries.
    if (combo && combo->CurSel() == static_cast<int>(n->index)) st |= Bit(ATK_STATE_SELECTED);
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
      // The cast holds because RoleOfControl gives these two roles only to CheckBox and Option.
      if (static_cast<Option*>(c)->IsSelected()) st |= Bit(ATK_STATE_CHECKED);
      break;
    case ATK_ROLE_ENTRY:
    case ATK_ROLE_PASSWORD_TEXT:
      st |= Bit(ATK_STATE_SINGLE_LINE) | Bit(ATK_STATE_SELECTABLE_TEXT);
      // An edit that is disabled, itself or through a container, is reported as read-only as well.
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

// Box of a node in layout pixels of its window.
Rect BoxOf(const Node* n) {
  if (n->kind == NodeKind::WINDOW) {
    Window* w = LiveWindow(n);
    return w ? Rect{0, 0, w->ClientSize().cx, w->ClientSize().cy} : Rect{};
  }
  if (!n->control) return {};
  if (n->kind == NodeKind::LINK) {
    auto* t = dynamic_cast<TextControl*>(n->control);
    // If the link has no box, the result falls through to the box of the whole text.
    if (auto box = t ? t->LinkBox(n->index) : std::nullopt) return *box;
  }
  if (n->kind == NodeKind::COMBO_ITEM || n->kind == NodeKind::COMBO_LIST) {
    auto* combo = dynamic_cast<Combo*>(n->control);
    // A closed popup has no place on the screen, so the list and its entries then report the box
    // of the combo.
    if (combo && combo->IsDropped()) {
      if (n->kind == NodeKind::COMBO_LIST) return combo->PopupBox();
      if (auto box = combo->ItemBox(n->index)) return *box;
    }
  }
  return n->control->Pos();
}

// ---- actions: posted to the loop and carried out through the window's input ---------

void PostToWindow(Node* n, std::function<void(Window&, Control*)> fn) {
  // The task takes copies of the id and pointers instead of the node, because a Sync may release
  // the node before the task runs.
  WindowId id = n->windowId;
  Window* expect = n->window;
  Control* c = n->control;
  MessageLoop::Instance().PostTask([id, expect, c, fn = std::move(fn)] {
    Window* w = MessageLoop::Instance().Find(id);
    if (!w || w != expect) return;
    // The control must still be in that window's tree.
    bool present = c == nullptr;
    // Compares addresses while walking the live tree, so a control that has been destroyed is not
    // touched. A null control stands for the window itself and passes.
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

// TRUE means the action was posted, not that it has happened. There is one action, number 0;
// windows and status objects have no control and answer FALSE.
gboolean DoAction(AtkAction* action, gint i) {
  Node* n = NodeOf(action);
  if (!n || i != 0 || !n->control) return FALSE;
  // SENSITIVE takes disabled containers into account, which the control's own flag would not.
  if (!(StatesOf(n) & Bit(ATK_STATE_SENSITIVE))) return FALSE;
  // Copied for the lambdas, since the node may be gone when they run.
  size_t index = n->index;
  switch (n->kind) {
    case NodeKind::LINK:
      PostToWindow(n, [index](Window& w, Control* c) { w.ClickLink(c->Name(), index); });
      return TRUE;
    case NodeKind::COMBO_ITEM:
      PostToWindow(n, [index](Window& w, Control* c) { w.ChooseComboItem(c->Name(), index); });
      return TRUE;
    default: PostToWindow(n, [](Window& w, Control* c) { w.ClickControl(c); }); return TRUE;
  }
}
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
  // The outputs already hold -1, which remains the answer when the node or its window is gone.
  Node* n = NodeOf(comp);
  Window* win = n ? LiveWindow(n) : nullptr;
  if (!win) return;
  Rect r = BoxOf(n);
  double s = win->Scale();
  Point origin{0, 0};
  // Screen coordinates add the window's position, which is not scaled; other kinds stay relative
  // to the window. With scale 1.5, left 10 and the window at x = 100, the result is 115 on screen
  // and 15 in the window.
  if (coords == ATK_XY_SCREEN) origin = win->Position();
  *x = origin.x + static_cast<int>(r.left * s);
  *y = origin.y + static_cast<int>(r.top * s);
  *w = static_cast<int>(r.Width() * s);
  *h = static_cast<int>(r.Height() * s);
}
gboolean GrabFocus(AtkComponent* comp) {
  Node* n = NodeOf(comp);
  if (!n || !n->control || !n->control->IsFocusable()) return FALSE;
  // Posted like the actions, so TRUE means the request was accepted, not that the focus has moved.
  PostToWindow(n, [](Window& w, Control* c) { w.SetFocus(c); });
  return TRUE;
}
void ComponentInit(AtkComponentIface* i) {
  i->get_extents = GetExtents;
  i->grab_focus = GrabFocus;
}

// ---- text ---------------------------------------------------------------------------

glong CharCount(const std::string& s) { return g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())); }
// ATK counts characters while the strings are UTF-8 bytes. In "é1" the first letter takes two
// bytes, so character 1 starts at byte 2. Offsets outside the text are pulled to its start or end.
size_t ByteAt(const std::string& s, glong chars) {
  chars = std::clamp<glong>(chars, 0, CharCount(s));
  return static_cast<size_t>(g_utf8_offset_to_pointer(s.c_str(), chars) - s.c_str());
}
// The reverse of ByteAt: byte 2 of "é1" is character 1. A position past the end counts as the end.
glong CharAt(const std::string& s, size_t bytes) {
  bytes = std::min(bytes, s.size());
  return g_utf8_pointer_to_offset(s.c_str(), s.c_str() + bytes);
}

gchar* GetText(AtkText* text, gint start, gint end) {
  Node* n = NodeOf(text);
  if (!n) return g_strdup("");
  std::string t = TextOf(n);
  // A negative end means up to the end of the text. If the end lies before the start, the result
  // is an empty string; the caller frees it.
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
  auto* e = n ? dynamic_cast<Edit*>(n->control) : nullptr;
  // Counted in the typed text and given in characters, because the byte position would be wrong
  // after any non-ASCII letter.
  return e ? static_cast<gint>(CharAt(e->Text(), e->Caret())) : 0;
}
gunichar GetCharacterAtOffset(AtkText* text, gint offset) {
  Node* n = NodeOf(text);
  if (!n) return 0;
  std::string t = TextOf(n);
  size_t b = ByteAt(t, offset);
  // At the end of the text there is no character to return, so the answer is 0.
  return b < t.size() ? g_utf8_get_char(t.c_str() + b) : 0;
}
// The piece of text around `offset` at a granularity: characters, words (spaces
// between), and lines, sentences and paragraphs as the text's own lines.
gchar* GetStringAtOffset(AtkText* text, gint offset, AtkTextGranularity g, gint* start, gint* end) {
  Node* n = NodeOf(text);
  std::string t = n ? TextOf(n) : std::string();
  glong count = CharCount(t);
  offset = std::clamp<gint>(offset, 0, static_cast<gint>(count));
  size_t at = ByteAt(t, offset), a = at, b = at;
  if (g == ATK_TEXT_GRANULARITY_CHAR) {
    b = at < t.size() ? static_cast<size_t>(g_utf8_next_char(t.c_str() + at) - t.c_str()) : at;
  } else {
    // A piece includes the separator that ends it. In "ab cd\nef", the word at offset 4 starts
    // after the blank at 2 and ends after the line break at 5, which gives "cd\n" with start 3 and
    // end 6.
    const char* seps = g == ATK_TEXT_GRANULARITY_WORD ? " \n" : "\n";
    // The search starts one byte before the offset, so a separator standing at the offset belongs
    // to the piece it closes. Offset 0 is handled apart, since at - 1 would wrap round.
    size_t p = at == 0 ? std::string::npos : t.find_last_of(seps, at - 1);
    a = p == std::string::npos ? 0 : p + 1;
    size_t q = t.find_first_of(seps, at);
    b = q == std::string::npos ? t.size() : q + 1;
  }
  *start = static_cast<gint>(CharAt(t, a));
  *end = static_cast<gint>(CharAt(t, b));
  return g_strndup(t.c_str() + a, b - a);
}
gchar* GetTextAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  // Boundaries other than character and word fall back to lines, in step with GetStringAtOffset,
  // which treats sentences and paragraphs as lines.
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
  // An edit has a single range; equal ends mean only a caret, which does not count as a selection.
  return a != b ? 1 : 0;
}
gchar* GetSelection(AtkText* text, gint i, gint* start, gint* end) {
  Node* n = NodeOf(text);
  auto* e = n ? dynamic_cast<Edit*>(n->control) : nullptr;
  *start = *end = 0;
  // The null result leaves start and end at 0, as set above.
  if (!e || i != 0) return nullptr;
  auto [a, b] = e->Selection();
  *start = static_cast<gint>(CharAt(e->Text(), a));
  *end = static_cast<gint>(CharAt(e->Text(), b));
  const std::string shown = e->ShownText();  // a password's mask
  // The same character offsets are turned into bytes again for the shown text, since a mask
  // character may take a different number of bytes than the typed one. This relies on the mask
  // having one character for each typed one.
  const size_t sa = ByteAt(shown, *start), sb = ByteAt(shown, *end);
  return g_strndup(shown.c_str() + sa, sb - sa);
}
gboolean SetCaretOffset(AtkText* text, gint offset) {
  Node* n = NodeOf(text);
  if (!n || !dynamic_cast<Edit*>(n->control)) return FALSE;
  PostToWindow(n, [offset](Window& w, Control* c) {
    auto* e = static_cast<Edit*>(c);
    w.SetFocus(e);
    // Worked out when the task runs, against the text of that moment; it may have become shorter
    // since the request. The selection is set after the focus, so it has the last word over
    // anything focusing does to it.
    size_t b = ByteAt(e->Text(), offset);
    e->SetSelection(b, b);
  });
  return TRUE;
}
void GetCharacterExtents(AtkText* text, gint, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  GetExtents(ATK_COMPONENT(text), x, y, w, h, coords);
}
void TextInit(AtkTextIface* i) {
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
    // The function's own name hides the class from here on, so the class has to be written as
    // ui::Edit.
    auto* e = static_cast<ui::Edit*>(c);
    // Tested when the task runs, because the edit may have been disabled or locked after the
    // request was posted.
    if (e->IsReadOnly() || !e->IsEnabled()) return;
    w.SetFocus(e);
    // A negative end stands for the end of the text, which is how SetTextContents replaces
    // everything.
    size_t a = ByteAt(e->Text(), start), b = end < 0 ? e->Text().size() : ByteAt(e->Text(), end);
    e->SetSelection(a, b);
    // Typing replaces the selected range, but an empty text has nothing to type, so the range is
    // removed with the Delete key. For an empty range the key is left out, as there is no
    // selection for it to remove.
    if (insert.empty()) {
      if (a != b) w.PressKey(KEY_DELETE);
    } else {
      w.TypeText(insert);
    }
  });
}
void SetTextContents(AtkEditableText* text, const gchar* s) {
  if (Node* n = NodeOf(text)) Edit(n, 0, -1, s ? s : "");
}
void InsertText(AtkEditableText* text, const gchar* s, gint length, gint* position) {
  Node* n = NodeOf(text);
  if (!n || !s) return;
  // The length counts bytes, while the position counts characters. Inserting "é" with length 2
  // moves the position on by 1, and does so at once although the typing itself is only posted.
  std::string piece = length < 0 ? std::string(s) : std::string(s, static_cast<size_t>(length));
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
  Node* n = NodeOf(obj);
  // Null when the node is gone, has no control, or its control is of another type; callers test
  // for that one result.
  return n ? dynamic_cast<T*>(n->control) : nullptr;
}
Progress* ProgressOf(gpointer obj) { return ControlOf<Progress>(obj); }
void GetCurrentValue(AtkValue* v, GValue* out) {
  // The value gets its type even when there is no progress bar, so the caller always receives a
  // valid double, 0 in that case.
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
  if (text) *text = nullptr;
}
AtkRange* GetRange(AtkValue* v) {
  Progress* p = ProgressOf(v);
  // The range is newly allocated and passes to the caller.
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
AtkObject* RefSelection(AtkSelection* sel, gint i) {
  Node* n = NodeOf(sel);
  Combo* combo = ComboOf(sel);
  if (!n || !combo || i != 0 || combo->CurSel() < 0) return nullptr;
  // Children are matched by entry index, not by position. With entries 0, 1 and 2 of which 1 is
  // hidden, entry 2 is child 1. The caller receives its own reference.
  for (Node* child : n->children)
    if (static_cast<int>(child->index) == combo->CurSel()) return ATK_OBJECT(g_object_ref(child->obj));
  return nullptr;
}
gint GetSelectionCount(AtkSelection* sel) {
  Combo* combo = ComboOf(sel);
  return combo && combo->CurSel() >= 0 ? 1 : 0;
}
gboolean IsChildSelected(AtkSelection* sel, gint i) {
  Node* n = NodeOf(sel);
  Combo* combo = ComboOf(sel);
  // Here i is a position among the accessible children, so it is translated to the entry index
  // before the comparison.
  return n && combo && i >= 0 && static_cast<size_t>(i) < n->children.size() &&
         static_cast<int>(n->children[i]->index) == combo->CurSel();
}
gboolean AddSelection(AtkSelection* sel, gint i) {
  Node* n = NodeOf(sel);
  if (!n || i < 0 || static_cast<size_t>(i) >= n->children.size()) return FALSE;
  // Goes through the entry's own click, so the check for a disabled combo and the posting to the
  // loop apply here as well.
  return DoAction(ATK_ACTION(n->children[i]->obj), 0);
}
void SelectionInit(AtkSelectionIface* i) {
  i->ref_selection = RefSelection;
  i->get_selection_count = GetSelectionCount;
  i->is_child_selected = IsChildSelected;
  i->add_selection = AddSelection;
}

// AtkWindow has signals but no functions to fill in. The interface is still needed, or "activate",
// "create" and the others could not be emitted on a window's object.
void WindowInit(AtkWindowIface*) {}

// ---- the object class ---------------------------------------------------------------

const gchar* ObjGetName(AtkObject* obj) {
  Node* n = NodeOf(obj);
  if (!n) return nullptr;
  // The pointer handed out stays valid until the name of this node is asked for again or the node
  // is released.
  n->nameCache = NameOf(n);
  return n->nameCache.c_str();
}
gint ObjGetNChildren(AtkObject* obj) {
  Node* n = NodeOf(obj);
  if (!n) return 0;
  // The application's children are kept in State's window list; its own children vector stays
  // empty.
  if (n->kind == NodeKind::APP) return static_cast<gint>(S().windows.size());
  return static_cast<gint>(n->children.size());
}
AtkObject* ObjRefChild(AtkObject* obj, gint i) {
  Node* n = NodeOf(obj);
  if (!n || i < 0) return nullptr;
  const std::vector<Node*>& list = n->kind == NodeKind::APP ? S().windows : n->children;
  if (static_cast<size_t>(i) >= list.size()) return nullptr;
  // The caller owns the added reference and has to drop it.
  return ATK_OBJECT(g_object_ref(list[i]->obj));
}
gint ObjGetIndexInParent(AtkObject* obj) {
  Node* n = NodeOf(obj);
  if (!n || n->kind == NodeKind::APP) return -1;
  const std::vector<Node*>& list = n->kind == NodeKind::WINDOW ? S().windows : n->parent->children;
  auto it = std::find(list.begin(), list.end(), n);
  return it == list.end() ? -1 : static_cast<gint>(it - list.begin());
}
AtkStateSet* ObjRefStateSet(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  Node* n = NodeOf(obj);
  // An object a reader kept after its node was released answers DEFUNCT instead of failing.
  uint64_t st = n ? StatesOf(n) : Bit(ATK_STATE_DEFUNCT);
  for (int s = 0; s < 64 && s < ATK_STATE_LAST_DEFINED; ++s)
    if (st & (uint64_t{1} << s)) atk_state_set_add_state(set, static_cast<AtkStateType>(s));
  return set;
}
AtkAttributeSet* AddAttr(AtkAttributeSet* set, const char* name, const char* value) {
  // Allocated with GLib's functions because ATK frees the whole set with g_free.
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
    // These attributes ask readers to speak a change of this object when they are idle, and to
    // read it as a whole.
    set = AddAttr(set, "live", "polite");
    set = AddAttr(set, "container-live", "polite");
    set = AddAttr(set, "atomic", "true");
  }
  if (n->kind == NodeKind::LINK) {
    auto* t = dynamic_cast<TextControl*>(n->control);
    std::vector<TextLink> links = t ? t->Links() : std::vector<TextLink>{};
    if (n->index < links.size() && !links[n->index].value.empty())
      set = AddAttr(set, "href", links[n->index].value.c_str());
  }
  if (n->control && !n->control->Name().empty()) set = AddAttr(set, "id", n->control->Name().c_str());
  return set;
}
const gchar* ObjGetDescription(AtkObject* obj) {
  Node* n = NodeOf(obj);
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

// GObject expects an initializer with two untyped pointers. This adapts the typed ones without
// casting a function pointer to another signature.
template <class I, void (*Init)(I*)>
void Thunk(gpointer iface, gpointer) {
  Init(static_cast<I*>(iface));
}

GType TypeFor(unsigned ifaces) {
  // A static GObject type cannot be taken back, and its name may be registered only once, so each
  // mask is registered at its first use and looked up afterwards.
  static std::map<unsigned, GType> types;
  auto it = types.find(ifaces);
  if (it != types.end()) return it->second;
  GTypeInfo info{};
  info.class_size = sizeof(UiAccessibleClass);
  info.class_init = ClassInit;
  info.instance_size = sizeof(UiAccessible);
  std::string name = "SetupUiAccessible" + std::to_string(ifaces);
  GType t = g_type_register_static(ATK_TYPE_OBJECT, name.c_str(), &info, GTypeFlags(0));
  // Interfaces are added straight after registration, before the first object of the type exists.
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

// The State's root has to exist before the first window node is made, since windows are hung under
// it. Other nodes need their parent's object for the same reason.
std::unique_ptr<Node> MakeNode(NodeKind kind, AtkRole role, Node* parent, Window* w, Control* c, size_t index) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  n->role = role;
  n->parent = parent;
  n->window = w;
  n->windowId = w ? w->Id() : 0;
  n->control = c;
  n->controlKind = c ? std::string(c->Kind()) : std::string();
  n->index = index;
  n->obj = ATK_OBJECT(g_object_new(TypeFor(IfacesOf(kind, role)), nullptr));
  // Until this assignment the node pointer is null, so calls that arrive during construction find
  // no node.
  reinterpret_cast<UiAccessible*>(n->obj)->node = n.get();
  n->obj->role = role;
  n->obj->layer = kind == NodeKind::WINDOW ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
  if (parent) atk_object_set_parent(n->obj, parent->obj);
  else if (kind == NodeKind::WINDOW) atk_object_set_parent(n->obj, S().root);
  return n;
}

void Release(std::unique_ptr<Node>& n) {
  if (!n) return;
  State& s = S();
  // Cleared first, so that Sync does not later send events to a node that no longer exists.
  if (s.focused == n.get()) s.focused = nullptr;
  if (s.active == n.get()) s.active = nullptr;
  // The link is cut before the event goes out: a reader that asks back while handling it gets
  // DEFUNCT rather than data from a node being destroyed. The last step drops only our reference;
  // readers may still hold theirs.
  reinterpret_cast<UiAccessible*>(n->obj)->node = nullptr;
  if (s.bridge) atk_object_notify_state_change(n->obj, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(n->obj);
  n.reset();
}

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
guint UtilAddListener(GSignalEmissionHook fn, const gchar* event) {
  gchar** parts = g_strsplit(event ? event : "", ":", 3);
  guint id = 0;
  // "Atk:AtkWindow:activate" splits into three parts, of which the second names the type and the
  // third the signal. Anything else, an unknown type or an unknown signal gives 0, and no hook is
  // set.
  if (g_strv_length(parts) == 3) {
    GType type = g_type_from_name(parts[1]);
    if (type) {
      // An interface registers its signals when its default table is created. The reference makes
      // sure that has happened before the lookup.
      gpointer iface = G_TYPE_IS_INTERFACE(type) ? g_type_default_interface_ref(type) : nullptr;
      guint signal = g_signal_lookup(parts[2], type);
      if (signal) {
        static guint next = 1;
        id = next++;
        // The hook receives its own copy of the event name, which GLib frees when the hook is
        // removed.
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
  if (it == Listeners().end()) return;
  g_signal_remove_emission_hook(it->second.signal, it->second.hook);
  Listeners().erase(it);
}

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
  // The class reference is not given back, so the functions set here stay in place. They have to
  // be there before the bridge starts, because it asks for the root and adds its listeners through
  // them.
  auto* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = UtilGetRoot;
  util->get_toolkit_name = UtilToolkitName;
  util->get_toolkit_version = UtilToolkitVersion;
  util->add_global_event_listener = UtilAddListener;
  util->remove_global_event_listener = UtilRemoveListener;
  auto root = MakeNode(NodeKind::APP, ATK_ROLE_APPLICATION, nullptr, nullptr, nullptr, 0);
  // The node is deliberately released from its owner and not freed; only its object is remembered.
  s.root = root.release()->obj;  // lives as long as the process
}

// Whether an AT-SPI bus is there: its address in the environment, or its launcher on
// the session bus (asked without starting it).
bool BusListened() {
  // The order gives precedence: NO_AT_BRIDGE=1 wins over SETUP_ACCESSIBILITY=1, and that in turn
  // skips the search for a bus.
  const char* noBridge = std::getenv("NO_AT_BRIDGE");
  if (noBridge && std::string_view(noBridge) == "1") return false;
  const char* forced = std::getenv("SETUP_ACCESSIBILITY");
  if (forced && std::string_view(forced) == "0") return false;
  if (forced && std::string_view(forced) == "1") return true;
  const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
  if (address && *address) return true;
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return false;
  DBusError err;
  dbus_error_init(&err);
  // A private connection can be closed again without disturbing other users of the shared session
  // connection.
  DBusConnection* conn = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (!conn) {
    dbus_error_free(&err);
    return false;
  }
  // libdbus would otherwise end the process if this connection were lost.
  dbus_connection_set_exit_on_disconnect(conn, FALSE);
  // An error also reads as false here, so a bus that cannot be asked counts as having no reader.
  bool owned = dbus_bus_name_has_owner(conn, "org.a11y.Bus", &err);
  dbus_error_free(&err);
  dbus_connection_close(conn);
  dbus_connection_unref(conn);
  return owned;
}

// ---- the tree of a window -----------------------------------------------------------

void Emit(AtkObject* obj, const char* signal, gint index, AtkObject* child) {
  if (S().bridge) g_signal_emit_by_name(obj, signal, index, child);
}

// Children of a node from the list wanted now: removals first, then additions, each
// told to readers.
void SetChildren(Node* parent, const std::vector<Node*>& wanted) {
  std::vector<Node*>& have = parent->children;
  // Runs backwards so that a removal does not shift the entries still to be looked at. The child
  // leaves the list before the event, so a reader that asks back sees the new state.
  for (size_t i = have.size(); i-- > 0;)
    if (std::find(wanted.begin(), wanted.end(), have[i]) == wanted.end()) {
      Node* gone = have[i];
      have.erase(have.begin() + static_cast<long>(i));
      Emit(parent->obj, "children-changed::remove", static_cast<gint>(i), gone->obj);
    }
  // Past this point there are additions or a new order. A change of order alone is taken over
  // without an event.
  if (have == wanted) return;
  std::vector<Node*> old = have;
  have = wanted;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (std::find(old.begin(), old.end(), wanted[i]) == old.end())
      Emit(parent->obj, "children-changed::add", static_cast<gint>(i), wanted[i]->obj);
}

Node* Part(WindowId id, Node* parent, Window* w, Control* c, int index, NodeKind kind, AtkRole role) {
  // The index in the key tells the parts of one control apart: -1 is the control itself, -2 a
  // combo's list, and 0 and above its links or entries.
  auto& slot = S().parts[id][{c, index}];
  // A node cannot change its type afterwards, so a different kind or role needs a new one.
  if (slot && (slot->controlKind != c->Kind() || slot->kind != kind || slot->role != role)) Release(slot);
  if (!slot) slot = MakeNode(kind, role, parent, w, c, index < 0 ? 0 : static_cast<size_t>(index));
  return slot.get();
}

// The nodes of a window's shown controls in reading order, with their parts.
// The exposed controls under `c` in reading order: each container's shown children are
// ordered by their boxes (rows top to bottom, each row left to right or right to left),
// so a column of two lines beside a button is read before the button.
void CollectShown(Window& w, Control& c, std::vector<Control*>& out) {
  auto* box = dynamic_cast<Container*>(&c);
  if (!box) {
    // Only leaves become nodes. Containers are passed through, so their controls end up directly
    // under the window.
    if (c.IsShown() && InClientArea(w, c) && Exposed(c)) out.push_back(&c);
    return;
  }
  std::vector<Control*> kids;
  std::vector<Box> boxes;
  for (size_t i = 0; i < box->Count(); ++i) {
    Control* k = box->At(i);
    if (!k || !k->IsShown()) continue;
    kids.push_back(k);
    boxes.push_back(Box{k->Pos().left, k->Pos().top, k->Pos().right, k->Pos().bottom});
  }
  // Ordering happens inside each container, which keeps the controls of one group together even if
  // a neighbouring group overlaps them in height.
  for (size_t i : ReadingOrder(boxes, w.IsRightToLeft())) CollectShown(w, *kids[i], out);
}

// Collects in used the key of each part still wanted; Sync releases the parts whose keys are
// missing from it.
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
        // Hidden entries are left out, but the others keep their own index k, which clicks and the
        // selection rely on.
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
    // Done in a second pass, because a label may follow its field in reading order and would not
    // have a node yet. A label that is not exposed gives no relation.
    Control* label = LabelOf(*n->control);
    auto it = label ? S().parts[w.Id()].find({label, -1}) : S().parts[w.Id()].end();
    if (it == S().parts[w.Id()].end()) continue;
    AtkObject* target = it->second->obj;
    AtkRelationSet* set = atk_object_ref_relation_set(n->obj);
    // This runs at each Sync, so the check keeps the same relation from being added again and
    // again.
    if (!atk_relation_set_contains_target(set, ATK_RELATION_LABELLED_BY, target)) {
      atk_object_add_relationship(n->obj, ATK_RELATION_LABELLED_BY, target);
      atk_object_add_relationship(target, ATK_RELATION_LABEL_FOR, n->obj);
    }
    g_object_unref(set);
  }
  return out;
}

void Announce(Node* wn, const std::string& text);

// Compares what the node says now with what was last told, sends events for the differences and
// then remembers the new values. The first visit stays silent, since the added child has already
// been reported.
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
    // The focus is left out because Sync reports it separately, after the other changes.
    for (int b = 0; b < 64 && diff; ++b)
      if ((diff & (uint64_t{1} << b)) && b != ATK_STATE_FOCUSED)
        atk_object_notify_state_change(n->obj, static_cast<AtkStateType>(b), (now.states >> b) & 1);
    if (now.text != was.text) {
      // The whole old text is reported as removed and the whole new one as inserted, with lengths
      // in characters.
      glong oldLen = CharCount(was.text), newLen = CharCount(now.text);
      if (oldLen) g_signal_emit_by_name(n->obj, "text-remove", 0, static_cast<gint>(oldLen), was.text.c_str());
      if (newLen) g_signal_emit_by_name(n->obj, "text-insert", 0, static_cast<gint>(newLen), now.text.c_str());
    }
    if (p && now.value != was.value) {
      g_object_notify(G_OBJECT(n->obj), "accessible-value");
      g_signal_emit_by_name(n->obj, "value-changed", static_cast<gdouble>(now.value), "");
    }
    // The first child of a combo is its list, which is the object that carries the selection
    // interface.
    if (combo && now.selected != was.selected && !n->children.empty())
      g_signal_emit_by_name(n->children[0]->obj, "selection-changed");
  }
  if (auto* e = n->kind == NodeKind::CONTROL ? dynamic_cast<ui::Edit*>(n->control) : nullptr) {
    // An edit has no progress value, so the same field remembers its caret here.
    int caret = static_cast<int>(CharAt(e->Text(), e->Caret()));
    if (s.bridge && !first && caret != was.value) g_signal_emit_by_name(n->obj, "text-caret-moved", caret);
    now.value = caret;
  }
  // Progress: every tenth reached, and the end, is said without moving the focus.
  if (p && p->Max() > p->Min()) {
    // Widened to 64 bits so that the multiplication by 100 cannot overflow. With a range of 0 to
    // 200, the value 75 gives 37 percent and tenth 3; if 2 was announced last, "37 %" is spoken.
    int pct = static_cast<int>((static_cast<int64_t>(p->Value() - p->Min()) * 100) / (p->Max() - p->Min()));
    int tenth = std::clamp(pct / 10, 0, 10);
    if (tenth < n->announcedTenth) n->announcedTenth = tenth;  // a new run starts low
    // The first value seen only sets the starting point: a bar found at 42 stays silent until it
    // reaches 50.
    if (n->announcedTenth < 0) n->announcedTenth = tenth;
    else if (tenth > n->announcedTenth && n->parent) {
      n->announcedTenth = tenth;
      Announce(n->parent, std::to_string(pct) + " %");
    }
  }
  was = std::move(now);
  for (Node* c : n->children) Tell(c);
}

Node* StatusNode(Node* wn) {
  auto& slot = S().statusNodes[wn->windowId];
  // Made when a window first needs it and then reused until the window leaves the tree.
  if (!slot) slot = MakeNode(NodeKind::STATUS, ATK_ROLE_NOTIFICATION, wn, wn->window, nullptr, 0);
  return slot.get();
}

void Announce(Node* wn, const std::string& text) {
  State& s = S();
  if (!s.bridge || text.empty()) return;
  // Decided once per process, at the first announcement.
  static const bool hasSignal = [] {
    // SETUP_ACCESSIBILITY_ANNOUNCE=live takes the older ATKs' way on a newer one (tests).
    const char* way = std::getenv("SETUP_ACCESSIBILITY_ANNOUNCE");
    if (way && std::string_view(way) == "live") return false;
    // The signals of a class are registered when the class is initialized, so it is referenced
    // before the lookup.
    gpointer k = g_type_class_ref(ATK_TYPE_OBJECT);
    bool has = g_signal_lookup("announcement", ATK_TYPE_OBJECT) != 0;
    g_type_class_unref(k);
    return has;
  }();
  if (hasSignal) {
    g_signal_emit_by_name(wn->obj, "announcement", text.c_str());
    return;
  }
  // The live status object: shown with the new text (readers speak a notification that
  // appears, and a live object whose text changes).
  Node* st = StatusNode(wn);
  // Added to the tree with the first announcement; later rebuilds by Sync keep it as the last
  // child.
  if (std::find(wn->children.begin(), wn->children.end(), st) == wn->children.end()) {
    wn->children.push_back(st);
    Emit(wn->obj, "children-changed::add", static_cast<gint>(wn->children.size() - 1), st->obj);
  }
  std::string old = s.statusText[wn->windowId];
  // The old text is withdrawn before the new one appears, so announcing the same words twice still
  // produces events both times.
  if (!old.empty()) {
    atk_object_notify_state_change(st->obj, ATK_STATE_SHOWING, FALSE);
    g_signal_emit_by_name(st->obj, "text-remove", 0, static_cast<gint>(CharCount(old)), old.c_str());
  }
  s.statusText[wn->windowId] = text;
  // Recorded as already told, or the next Tell would send the same change a second time.
  st->told.text = st->told.name = text;
  st->told.states = StatesOf(st);
  g_object_notify(G_OBJECT(st->obj), "accessible-name");
  g_signal_emit_by_name(st->obj, "text-insert", 0, static_cast<gint>(CharCount(text)), text.c_str());
  atk_object_notify_state_change(st->obj, ATK_STATE_SHOWING, TRUE);
}

// The text an alert says when it appears: its texts in reading order, then the button
// that has the focus (the one Enter presses).
std::string AlertText(Node* wn, Window& w) {
  std::string out;
  for (Node* c : wn->children)
    if (c->role == ATK_ROLE_LABEL || c->role == ATK_ROLE_TEXT) {
      std::string t = TextOf(c);
      if (t.empty()) continue;
      if (!out.empty()) out += " ";
      out += t;
    }
  Control* def = w.Focused();
  // With nothing focused, the first push button without an accessible name in the layout takes its
  // place. The parts join as in "Quit?, OK" for a text "Quit?" and a button "OK".
  if (!def)
    for (Node* c : wn->children)
      if (c->role == ATK_ROLE_PUSH_BUTTON && c->control && !c->control->AccessibleName().size()) {
        def = c->control;
        break;
      }
  if (def) {
    std::string name = OwnName(*def);
    if (!name.empty()) out += (out.empty() ? "" : ", ") + name;
  }
  return out;
}

}  // namespace

std::vector<size_t> ReadingOrder(const std::vector<Box>& boxes, bool rightToLeft) {
  std::vector<size_t> idx(boxes.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // Stable, so boxes with the same top keep the order in which they were given.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return boxes[a].top < boxes[b].top; });
  std::vector<size_t> out;
  for (size_t i = 0; i < idx.size();) {
    const Box& first = boxes[idx[i]];
    // A box joins the row if its vertical middle lies above the bottom of the row's first box.
    // With a first box from 0 to 20, one from 10 to 26 has its middle at 18 and joins; one from 16
    // to 36 has it at 26 and starts the next row.
    size_t j = i + 1;
    while (j < idx.size() && (boxes[idx[j]].top + boxes[idx[j]].bottom) / 2 < first.bottom) ++j;
    std::vector<size_t> row(idx.begin() + static_cast<long>(i), idx.begin() + static_cast<long>(j));
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) {
      return rightToLeft ? boxes[a].right > boxes[b].right : boxes[a].left < boxes[b].left;
    });
    out.insert(out.end(), row.begin(), row.end());
    i = j;
  }
  return out;
}

bool IsActive() { return S().bridge; }

void StartIfListened() {
  State& s = S();
  // One attempt per process: a reader's bus that appears later is not noticed.
  if (s.tried) return;
  s.tried = true;
  if (!BusListened()) return;
  StartCore();
  // The bridge runs its D-Bus connection on the default main context, which this thread
  // owns from now on (the loop drives it).
  g_main_context_acquire(g_main_context_default());
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    LOG(WARNING) << " Accessibility: the AT-SPI bridge did not start";
    return;
  }
  // Set only after the bridge has started, since it is what lets events out. The Sync that follows
  // reports the windows already open.
  s.bridge = true;
  LOG(INFO) << " Accessibility: windows exposed to AT-SPI";
  Sync();
}

void Announce(Window& window, const std::string& text) {
  State& s = S();
  if (!s.bridge) return;
  // A window that has just opened gets its node here; without it the lookup below would find
  // nothing.
  Sync();
  auto it = s.windowNodes.find(window.Id());
  if (it != s.windowNodes.end()) Announce(it->second.get(), text);
}

void Sync() {
  // The order of the steps matters: vanished windows go first, then the tree is rebuilt, then the
  // active window, the changed values and the focus are reported, and alerts speak last. Nothing
  // happens before StartCore has run.
  State& s = S();
  if (!s.started) return;
  MessageLoop& loop = MessageLoop::Instance();
  // Windows that went or were hidden leave the tree.
  std::vector<Node*> wanted;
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
    Node* gone = it->second.get();
    auto pos = std::find(s.windows.begin(), s.windows.end(), gone);
    if (pos != s.windows.end()) {
      gint index = static_cast<gint>(pos - s.windows.begin());
      s.windows.erase(pos);
      if (s.bridge) {
        g_signal_emit_by_name(gone->obj, "deactivate");
        g_signal_emit_by_name(gone->obj, "destroy");
      }
      Emit(s.root, "children-changed::remove", index, gone->obj);
    }
    // Parts go before their window, because they hold plain pointers to it as their parent.
    for (auto& [key, part] : s.parts[it->first]) Release(part);
    s.parts.erase(it->first);
    Release(s.statusNodes[it->first]);
    s.statusNodes.erase(it->first);
    s.statusText.erase(it->first);
    Release(it->second);
    it = s.windowNodes.erase(it);
  }
  std::vector<Node*> appeared;
  for (Window* w : loop.Windows()) {
    if (!live.count(w->Id())) continue;
    auto& slot = s.windowNodes[w->Id()];
    if (!slot) {
      // A window marked as an alert keeps that role even if it has an owner. Only alerts are
      // spoken when they appear.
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
    // The status object does not come from a control, so BuildWindow does not return it; without
    // this line SetChildren would take it out of the tree.
    if (auto st = s.statusNodes.find(w->Id()); st != s.statusNodes.end() && st->second)
      kids.push_back(st->second.get());
    SetChildren(wn, kids);
    // Unused parts are released only now, after the child lists have let go of them, so that no
    // list points at a destroyed node.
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
  // Windows are listed in the order they appeared, so the last one is the newest.
  for (Node* n : s.windows) active = n;
  if (active != s.active) {
    Node* old = s.active;
    // Changed before the events are sent, so that a reader asking for the states already gets the
    // new answer.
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
  for (Node* n : s.windows) Tell(n);
  // Focus: the focused control of the active window (a text with links: its first link).
  Node* focus = active;
  if (Window* w = active ? LiveWindow(active) : nullptr; w && w->Focused()) {
    auto& parts = s.parts[w->Id()];
    auto it = parts.find({w->Focused(), -1});
    if (it != parts.end()) {
      focus = it->second.get();
      if (focus->role == ATK_ROLE_LABEL && !focus->children.empty()) focus = focus->children[0];
    }
  }
  if (focus != s.focused) {
    // Release clears this pointer when the focused node goes, so an old node found here still
    // exists.
    Node* old = s.focused;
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
  // Spoken after the window's own events, once its children and focus are known, since AlertText
  // reads both.
  for (Node* n : appeared)
    if (n->role == ATK_ROLE_ALERT)
      if (Window* w = LiveWindow(n)) Announce(n, AlertText(n, *w));
}

// Asks GLib which descriptors and how much time it needs and adds them to the loop's own wait.
// FinishWait matches the results by position from 0, so it has to be given exactly the entries
// added here, in the same order.
void PrepareWait(std::vector<pollfd>& fds, int64_t& timeoutMs) {
  State& s = S();
  if (!s.bridge) return;
  GMainContext* ctx = g_main_context_default();
  g_main_context_prepare(ctx, &s.maxPriority);
  gint timeout = -1;
  s.gfds.resize(8);
  gint n;
  // The query returns the number of descriptors it needs, even if the array is too small; the
  // array grows until they fit.
  while ((n = g_main_context_query(ctx, s.maxPriority, &timeout, s.gfds.data(), static_cast<gint>(s.gfds.size()))) >
         static_cast<gint>(s.gfds.size()))
    s.gfds.resize(static_cast<size_t>(n));
  s.gfds.resize(static_cast<size_t>(n));
  s.prepared = true;
  for (const GPollFD& g : s.gfds) fds.push_back(pollfd{g.fd, static_cast<short>(g.events), 0});
  // The shorter wait wins, and a negative one means no limit: a loop limit of 500 and a GLib limit
  // of 200 give 200, and a GLib limit of -1 changes nothing.
  if (timeout >= 0 && (timeoutMs < 0 || timeout < timeoutMs)) timeoutMs = timeout;
}

void FinishWait(const std::vector<pollfd>& fds) {
  State& s = S();
  if (!s.prepared) return;
  s.prepared = false;
  // GLib decides from these results which of its sources are ready, so they are copied back before
  // the check.
  for (size_t i = 0; i < s.gfds.size() && i < fds.size(); ++i) s.gfds[i].revents = static_cast<gushort>(fds[i].revents);
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_check(ctx, s.maxPriority, s.gfds.data(), static_cast<gint>(s.gfds.size())))
    g_main_context_dispatch(ctx);
}

void DispatchReady() {
  if (!S().bridge) return;
  GMainContext* ctx = g_main_context_default();
  // Runs what is ready without blocking. The cap of 100 rounds keeps a source that is ready all
  // the time from holding up the loop.
  for (int i = 0; i < 100 && g_main_context_iteration(ctx, FALSE); ++i) {}
}

std::vector<std::string> DescribeTree(Window& window) {
  // Needs no bridge: the tree can be built and read in the process itself, and only the events are
  // left out.
  StartCore();
  Sync();
  std::vector<std::string> out;
  auto it = S().windowNodes.find(window.Id());
  if (it == S().windowNodes.end()) return out;
  std::function<void(AtkObject*, int)> walk = [&](AtkObject* obj, int depth) {
    const gchar* name = atk_object_get_name(obj);
    // One line per object, indented by two blanks per level, with role and name separated by a
    // bar.
    out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + atk_role_get_name(atk_object_get_role(obj)) + "|" +
                  (name ? name : ""));
    gint n = atk_object_get_n_accessible_children(obj);
    for (gint i = 0; i < n; ++i) {
      AtkObject* child = atk_object_ref_accessible_child(obj, i);
      if (!child) continue;
      walk(child, depth + 1);
      // The child came with a reference of its own, which has to be returned.
      g_object_unref(child);
    }
  };
  walk(it->second->obj, 0);
  return out;
}

}  // namespace ui::accessibility
