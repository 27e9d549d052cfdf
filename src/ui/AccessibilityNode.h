#pragma once
// The accessibles' own data, shared by the files of the accessibility layer: the ATK
// type glue (AccessibilityTypes.cpp), the mirror tree of the controls
// (AccessibilityTree.cpp), the announcer (AccessibilityAnnouncer.cpp) and the bus check
// with the GLib wait (AccessibilityBus.cpp). Not for use outside src/ui.
#include <atk/atk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/Geometry.h"
#include "ui/Window.h"

namespace ui {
class Control;

namespace accessibility::detail {

// What one accessible stands for.
enum class NodeKind { APP, WINDOW, CONTROL, LINK, COMBO_LIST, COMBO_ITEM, STATUS };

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

struct UiAccessible {
  AtkObject parent;
  Node* node;
};
struct UiAccessibleClass {
  AtkObjectClass parent;
};

// What was last told to readers about a node, to send events for changes only.
struct Told {
  bool once = false;
  std::string name, text;
  uint64_t states = 0;
  int value = INT32_MIN;
  int selected = -2;
};

struct Node {
  NodeKind kind = NodeKind::CONTROL;
  AtkObject* obj = nullptr;
  Node* parent = nullptr;
  Window* window = nullptr;
  WindowId windowId = 0;
  Control* control = nullptr;
  std::string controlKind;
  size_t index = 0;  // link or combo entry
  AtkRole role = ATK_ROLE_UNKNOWN;
  std::vector<Node*> children;
  std::string nameCache;
  Told told;
  // Progress announcements: the last tenth announced.
  int announcedTenth = -1;
  // A notification: what it says, and whether its window waited for readers to take it.
  std::string said;
  bool waited = false;
};

struct State {
  bool started = false;  // the accessibles exist (bridge or not)
  bool bridge = false;   // the bridge is up
  bool tried = false;
  AtkObject* root = nullptr;
  std::vector<Node*> windows;  // shown windows, in the order they appeared
  std::map<WindowId, std::unique_ptr<Node>> windowNodes;
  // Per window: its control nodes by control (and by link / entry index for the parts).
  std::map<WindowId, std::map<std::pair<Control*, int>, std::unique_ptr<Node>>> parts;
  // Per window: the notifications of its last announcements, oldest first; the newest
  // shows. Each announcement has an object of its own, so a reader that is behind
  // reads every one (readers drop a second event of one object as a repeat).
  std::map<WindowId, std::vector<std::unique_ptr<Node>>> statusNodes;
  Node* focused = nullptr;
  Node* active = nullptr;
  // GLib's side of the wait.
  std::vector<GPollFD> gfds;
  gint maxPriority = 0;
  bool prepared = false;
};

// The one state of the layer (UI thread only).
State& S();

inline Node* NodeOf(gpointer obj) { return obj ? reinterpret_cast<UiAccessible*>(obj)->node : nullptr; }

// ---- what a control says (AccessibilityTree.cpp) ----
std::string Plain(const Control& c);
std::string OwnName(const Control& c);
Control* LabelOf(const Control& c);
AtkRole RoleOfControl(const Control& c);
Window* LiveWindow(const Node* n);
std::string NameOf(const Node* n);
std::string TextOf(const Node* n);
inline uint64_t Bit(AtkStateType s) { return uint64_t{1} << s; }
uint64_t StatesOf(const Node* n);
// The caret of a text with one, in characters; -1 for others.
int CaretOf(const Node* n);
// Box of a node in layout pixels of its window.
Rect BoxOf(const Node* n);
// Sends a children-changed signal while the bridge is up.
void Emit(AtkObject* obj, const char* signal, gint index, AtkObject* child);

// ---- the ATK type glue (AccessibilityTypes.cpp) ----
unsigned IfacesOf(NodeKind kind, AtkRole role);
std::unique_ptr<Node> MakeNode(NodeKind kind, AtkRole role, Node* parent, Window* w, Control* c, size_t index);
void Release(std::unique_ptr<Node>& n);
// The toolkit's AtkUtil and the application root; once per process.
void StartCore();
// Characters and bytes of UTF-8 text.
glong CharCount(const std::string& s);
size_t ByteAt(const std::string& s, glong chars);
glong CharAt(const std::string& s, size_t bytes);

// ---- the announcer (AccessibilityAnnouncer.cpp) ----
void Announce(Node* wn, const std::string& text);
// Says the progress of a bar when it reached a new tenth.
void AnnounceProgress(Node* n);
// Before a window leaves the tree: a bounded moment for readers to take its last announcement.
void WaitForReader(WindowId id);
// Whether `n` is the newest notification of its window (the one that shows).
bool IsNewestStatus(const Node* n);
// Tells the active window and the focus again (a reader that came late hears them).
void RetellActiveAndFocus();

// ---- the bus (AccessibilityBus.cpp) ----
bool BusListened();

}  // namespace accessibility::detail
}  // namespace ui
