#pragma once
// What assistive technologies (screen readers) read: the toolkit's windows and controls
// exposed to AT-SPI through ATK and its AT-SPI bridge. Nothing is created unless an
// AT-SPI bus is there when the first frame has been shown, so a desktop without one
// pays nothing. Everything runs on the UI thread: the GLib main context that the bridge
// uses is driven by the message loop (see WaitSource below).
//
// The tree: the application (toolkit name and version) holds one accessible per shown
// window (frame, dialog or alert, named by its title), which holds one accessible per
// shown control that has something to say, in reading order (top to bottom, then left
// to right within a row; right to left in a right-to-left window). Containers and
// pictures are not exposed. Actions (click, toggle, press, editing) are posted to the
// loop and go through the window's input path, as the mouse and keys do.
#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class Window;
class Control;
struct InputEvent;

namespace accessibility {

// True once the bridge is up (readers can see the windows).
bool IsActive();

// Checks for an AT-SPI bus and, when there is one, starts the bridge. Called by the
// loop once, after the first frame was shown. SETUP_ACCESSIBILITY=0 (or NO_AT_BRIDGE=1)
// keeps it off; SETUP_ACCESSIBILITY=1 starts it without asking the session bus.
void StartIfListened();

// Says `text` to the user without moving the focus (a page that changed, a result),
// once: a notification object of the window shows with the text as its name.
// Nothing happens while no reader listens.
void Announce(Window& window, const std::string& text);

// Before a window goes: when its last announcement has not been taken by a reader yet,
// waits for that a bounded moment (under two seconds), serving the bus meanwhile.
void WaitUntilHeard(Window& window);

// Gives a key (KEY_DOWN or KEY_UP) to the key-event listeners of the readers (the
// bridge's, which asks the reader) before the window handles it. True when a listener
// took the key: it goes no further. No cost while nothing listens.
bool KeyToListeners(const InputEvent& key);

// Called by the loop after every turn: brings the exposed tree up to date with the
// windows and sends the events of what changed (children, names, states, values, text,
// focus, windows shown and activated, progress announcements).
void Sync();

// The GLib main context as a source of the loop's wait: the descriptors to watch and the
// longest wait, then whatever became ready is dispatched. Only while active.
void PrepareWait(std::vector<pollfd>& fds, int64_t& timeoutMs);
void FinishWait(const std::vector<pollfd>& fds);
// Dispatches what is ready now without waiting (inside a turn of the loop).
void DispatchReady();

// Reading order of boxes: top to bottom; within a row (boxes whose middle is above the
// bottom of the row's first box) left to right, or right to left. Returns the indices.
struct Box {
  int left, top, right, bottom;
};
std::vector<size_t> ReadingOrder(const std::vector<Box>& boxes, bool rightToLeft);

// For tests and the bench: what a reader gets for one window as "role|name" lines in
// reading order, descending into links and combo entries ("  " per level). Works without
// a bridge (the accessibles are built on demand).
std::vector<std::string> DescribeTree(Window& window);

}  // namespace accessibility
}  // namespace ui
