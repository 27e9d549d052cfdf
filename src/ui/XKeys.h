#pragma once
// Keys as the X server names them (keysym, hardware code, keysym name), which is what
// screen readers on X11 match their commands against. Hosts know their keys by USB usage
// (SDL's scancodes are those); the hardware code is the evdev code plus 8, as in the
// keymaps of every current X server.
#include <cstdint>
#include <string>

#include "ui/Control.h"

namespace ui {

struct XKey {
  unsigned keysym = 0;
  unsigned keycode = 0;
  std::string name;  // "Return", "KP_Enter", "a"
};

// The key at a USB usage (keyboard page). `shift` picks the shifted letter; `numLock` the
// digits of the keypad rather than its movement keys. A key not in the table has a
// keycode of 0.
XKey XKeyOfUsage(unsigned usage, bool shift, bool numLock);
// The key one of the toolkit's keys stands for (keys pressed by the program itself).
XKey XKeyOf(Key key);
// The modifier mask of X (Shift 1, Control 4, Mod1 8) for the toolkit's modifiers.
unsigned XStateOf(unsigned mods);

}  // namespace ui
