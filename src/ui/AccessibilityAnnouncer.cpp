// The announcer: texts said to the user without moving the focus (a page that changed,
// a result, the progress by tenths, an alert as it appears).
#include <atk/atk.h>

#include <algorithm>
#include <chrono>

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

// Notifications kept per window: enough for a reader that is several behind.
constexpr size_t KEPT_NOTIFICATIONS = 6;

}  // namespace

bool IsNewestStatus(const Node* n) {
  auto it = S().statusNodes.find(n->windowId);
  return it != S().statusNodes.end() && !it->second.empty() && it->second.back().get() == n;
}

// One way only, so each text is spoken once: a notification object that appears with
// the text as its name. Orca (43 to 47) speaks a notification as it shows; it ignores
// ATK's announcement signal before 45, and a text change of an object without the focus
// (a second way would have a newer reader say everything twice).
void Announce(Node* wn, const std::string& text) {
  State& s = S();
  if (!s.bridge || text.empty()) return;
  auto& list = s.statusNodes[wn->windowId];
  Node* previous = list.empty() ? nullptr : list.back().get();
  if (list.size() >= KEPT_NOTIFICATIONS) {
    Node* oldest = list.front().get();
    auto pos = std::find(wn->children.begin(), wn->children.end(), oldest);
    if (pos != wn->children.end()) {
      gint index = static_cast<gint>(pos - wn->children.begin());
      wn->children.erase(pos);
      Emit(wn->obj, "children-changed::remove", index, oldest->obj);
    }
    Release(list.front());
    list.erase(list.begin());
  }
  list.push_back(MakeNode(NodeKind::STATUS, ATK_ROLE_NOTIFICATION, wn, wn->window, nullptr, 0));
  Node* st = list.back().get();
  st->said = text;
  if (previous) {
    previous->told.states = StatesOf(previous);
    atk_object_notify_state_change(previous->obj, ATK_STATE_SHOWING, FALSE);
  }
  wn->children.push_back(st);
  st->told.text = st->told.name = text;
  st->told.states = StatesOf(st);
  st->told.once = true;
  Emit(wn->obj, "children-changed::add", static_cast<gint>(wn->children.size() - 1), st->obj);
  atk_object_notify_state_change(st->obj, ATK_STATE_SHOWING, TRUE);
}

// A window that goes (or hides) right after saying something - the finished view, before
// the product starts - keeps its accessibles a bounded moment, serving the bus, until
// readers are done asking about them: a reader speaks a notification whose window has
// gone as nothing. Readers ask as they speak, so the bus falling quiet is the sign.
void WaitForReader(WindowId id) {
  State& s = S();
  if (!s.bridge) return;
  auto it = s.statusNodes.find(id);
  if (it == s.statusNodes.end() || it->second.empty() || it->second.back()->waited) return;
  it->second.back()->waited = true;
  using Clock = std::chrono::steady_clock;
  constexpr auto BOUND = std::chrono::milliseconds(2000), QUIET = std::chrono::milliseconds(300);
  const auto start = Clock::now();
  auto lastBusy = start;
  GMainContext* ctx = g_main_context_default();
  while (Clock::now() - start < BOUND && Clock::now() - lastBusy < QUIET) {
    bool busy = false;
    while (g_main_context_iteration(ctx, FALSE)) busy = true;
    if (busy) lastBusy = Clock::now();
    else g_usleep(10 * 1000);
  }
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

void WaitUntilHeard(Window& window) { WaitForReader(window.Id()); }

}  // namespace ui::accessibility
