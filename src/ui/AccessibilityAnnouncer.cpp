// The announcer: texts said to the user without moving the focus (a page that changed,
// a result, the progress by tenths, an alert as it appears).
#include <atk/atk.h>

#include <algorithm>
#include <cstdlib>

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

namespace ui::accessibility {
namespace detail {
namespace {

Node* StatusNode(Node* wn) {
  auto& slot = S().statusNodes[wn->windowId];
  if (!slot) slot = MakeNode(NodeKind::STATUS, ATK_ROLE_NOTIFICATION, wn, wn->window, nullptr, 0);
  return slot.get();
}

}  // namespace

void Announce(Node* wn, const std::string& text) {
  State& s = S();
  if (!s.bridge || text.empty()) return;
  static const bool hasSignal = [] {
    // SETUP_ACCESSIBILITY_ANNOUNCE=live takes the older ATKs' way on a newer one (tests).
    const char* way = std::getenv("SETUP_ACCESSIBILITY_ANNOUNCE");
    if (way && std::string_view(way) == "live") return false;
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
  if (std::find(wn->children.begin(), wn->children.end(), st) == wn->children.end()) {
    wn->children.push_back(st);
    Emit(wn->obj, "children-changed::add", static_cast<gint>(wn->children.size() - 1), st->obj);
  }
  std::string old = s.statusText[wn->windowId];
  if (!old.empty()) {
    atk_object_notify_state_change(st->obj, ATK_STATE_SHOWING, FALSE);
    g_signal_emit_by_name(st->obj, "text-remove", 0, static_cast<gint>(CharCount(old)), old.c_str());
  }
  s.statusText[wn->windowId] = text;
  st->told.text = st->told.name = text;
  st->told.states = StatesOf(st);
  g_object_notify(G_OBJECT(st->obj), "accessible-name");
  g_signal_emit_by_name(st->obj, "text-insert", 0, static_cast<gint>(CharCount(text)), text.c_str());
  atk_object_notify_state_change(st->obj, ATK_STATE_SHOWING, TRUE);
}

void AnnounceProgress(Node* n) {
  auto* p = dynamic_cast<Progress*>(n->control);
  if (!p || p->Max() <= p->Min()) return;
  // Every tenth reached, and the end, is said without moving the focus.
  int pct = static_cast<int>((static_cast<int64_t>(p->Value() - p->Min()) * 100) / (p->Max() - p->Min()));
  int tenth = std::clamp(pct / 10, 0, 10);
  if (tenth < n->announcedTenth) n->announcedTenth = tenth;  // a new run starts low
  if (n->announcedTenth < 0) n->announcedTenth = tenth;
  else if (tenth > n->announcedTenth && n->parent) {
    n->announcedTenth = tenth;
    Announce(n->parent, std::to_string(pct) + " %");
  }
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

}  // namespace detail

using namespace detail;

void Announce(Window& window, const std::string& text) {
  State& s = S();
  if (!s.bridge) return;
  Sync();
  auto it = s.windowNodes.find(window.Id());
  if (it != s.windowNodes.end()) Announce(it->second.get(), text);
}

}  // namespace ui::accessibility
