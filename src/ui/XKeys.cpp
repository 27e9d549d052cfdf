#include "ui/XKeys.h"

#include <array>
#include <cctype>

namespace ui {
namespace {

struct Row {
  unsigned usage, evdev, keysym;
  const char* name;
  unsigned numKeysym = 0;  // the keypad's other face (NumLock on)
  const char* numName = nullptr;
};

// USB usage, evdev code, keysym, name. Letters and digits are computed below.
constexpr Row ROWS[] = {
    {0x28, 28, 0xff0d, "Return"},
    {0x29, 1, 0xff1b, "Escape"},
    {0x2a, 14, 0xff08, "BackSpace"},
    {0x2b, 15, 0xff09, "Tab"},
    {0x2c, 57, 0x20, "space"},
    {0x2d, 12, 0x2d, "minus"},
    {0x2e, 13, 0x3d, "equal"},
    {0x2f, 26, 0x5b, "bracketleft"},
    {0x30, 27, 0x5d, "bracketright"},
    {0x31, 43, 0x5c, "backslash"},
    {0x33, 39, 0x3b, "semicolon"},
    {0x34, 40, 0x27, "apostrophe"},
    {0x35, 41, 0x60, "grave"},
    {0x36, 51, 0x2c, "comma"},
    {0x37, 52, 0x2e, "period"},
    {0x38, 53, 0x2f, "slash"},
    {0x39, 58, 0xffe5, "Caps_Lock"},
    {0x46, 99, 0xff61, "Print"},
    {0x47, 70, 0xff14, "Scroll_Lock"},
    {0x48, 119, 0xff13, "Pause"},
    {0x49, 110, 0xff63, "Insert"},
    {0x4a, 102, 0xff50, "Home"},
    {0x4b, 104, 0xff55, "Prior"},
    {0x4c, 111, 0xffff, "Delete"},
    {0x4d, 107, 0xff57, "End"},
    {0x4e, 109, 0xff56, "Next"},
    {0x4f, 106, 0xff53, "Right"},
    {0x50, 105, 0xff51, "Left"},
    {0x51, 108, 0xff54, "Down"},
    {0x52, 103, 0xff52, "Up"},
    {0x53, 69, 0xff7f, "Num_Lock"},
    {0x54, 98, 0xffaf, "KP_Divide"},
    {0x55, 55, 0xffaa, "KP_Multiply"},
    {0x56, 74, 0xffad, "KP_Subtract"},
    {0x57, 78, 0xffab, "KP_Add"},
    {0x58, 96, 0xff8d, "KP_Enter"},
    {0x59, 79, 0xff9c, "KP_End", 0xffb1, "KP_1"},
    {0x5a, 80, 0xff99, "KP_Down", 0xffb2, "KP_2"},
    {0x5b, 81, 0xff9b, "KP_Next", 0xffb3, "KP_3"},
    {0x5c, 75, 0xff96, "KP_Left", 0xffb4, "KP_4"},
    {0x5d, 76, 0xff9d, "KP_Begin", 0xffb5, "KP_5"},
    {0x5e, 77, 0xff98, "KP_Right", 0xffb6, "KP_6"},
    {0x5f, 71, 0xff95, "KP_Home", 0xffb7, "KP_7"},
    {0x60, 72, 0xff97, "KP_Up", 0xffb8, "KP_8"},
    {0x61, 73, 0xff9a, "KP_Prior", 0xffb9, "KP_9"},
    {0x62, 82, 0xff9e, "KP_Insert", 0xffb0, "KP_0"},
    {0x63, 83, 0xff9f, "KP_Delete", 0xffae, "KP_Decimal"},
    {0x65, 127, 0xff67, "Menu"},
    {0xe0, 29, 0xffe3, "Control_L"},
    {0xe1, 42, 0xffe1, "Shift_L"},
    {0xe2, 56, 0xffe9, "Alt_L"},
    {0xe3, 125, 0xffeb, "Super_L"},
    {0xe4, 97, 0xffe4, "Control_R"},
    {0xe5, 54, 0xffe2, "Shift_R"},
    {0xe6, 100, 0xffea, "Alt_R"},
    {0xe7, 126, 0xffec, "Super_R"},
};

// evdev codes of a..z and of 1..9, 0 (USB usages 0x04..0x1d and 0x1e..0x27).
constexpr std::array<unsigned, 26> LETTERS = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                              49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr unsigned FIRST_FKEY_USAGE = 0x3a;  // F1..F12
constexpr std::array<unsigned, 12> FKEYS = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88};
constexpr unsigned XKEYCODE_OFFSET = 8;

}  // namespace

XKey XKeyOfUsage(unsigned usage, bool shift, bool numLock) {
  XKey k;
  if (usage >= 0x04 && usage <= 0x1d) {
    char c = static_cast<char>('a' + (usage - 0x04));
    if (shift) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    k.keysym = static_cast<unsigned char>(c);
    k.keycode = LETTERS[usage - 0x04] + XKEYCODE_OFFSET;
    k.name = std::string(1, c);
    return k;
  }
  if (usage >= 0x1e && usage <= 0x27) {
    char c = usage == 0x27 ? '0' : static_cast<char>('1' + (usage - 0x1e));
    k.keysym = static_cast<unsigned char>(c);
    k.keycode = (usage - 0x1e) + 2 + XKEYCODE_OFFSET;
    k.name = std::string(1, c);
    return k;
  }
  if (usage >= FIRST_FKEY_USAGE && usage < FIRST_FKEY_USAGE + FKEYS.size()) {
    unsigned n = usage - FIRST_FKEY_USAGE;
    k.keysym = 0xffbe + n;
    k.keycode = FKEYS[n] + XKEYCODE_OFFSET;
    k.name = "F" + std::to_string(n + 1);
    return k;
  }
  for (const Row& r : ROWS)
    if (r.usage == usage) {
      bool num = numLock && r.numName;
      k.keysym = num ? r.numKeysym : r.keysym;
      k.keycode = r.evdev + XKEYCODE_OFFSET;
      k.name = num ? r.numName : r.name;
      if (k.keysym > 0x20 && k.keysym < 0x7f) k.name = std::string(1, static_cast<char>(k.keysym));  // printable
      return k;
    }
  return k;
}

XKey XKeyOf(Key key) {
  switch (key) {
    case KEY_RETURN: return XKeyOfUsage(0x28, false, false);
    case KEY_ESCAPE: return XKeyOfUsage(0x29, false, false);
    case KEY_TAB: return XKeyOfUsage(0x2b, false, false);
    case KEY_BACKSPACE: return XKeyOfUsage(0x2a, false, false);
    case KEY_DELETE: return XKeyOfUsage(0x4c, false, false);
    case KEY_LEFT: return XKeyOfUsage(0x50, false, false);
    case KEY_RIGHT: return XKeyOfUsage(0x4f, false, false);
    case KEY_UP: return XKeyOfUsage(0x52, false, false);
    case KEY_DOWN: return XKeyOfUsage(0x51, false, false);
    case KEY_HOME: return XKeyOfUsage(0x4a, false, false);
    case KEY_END: return XKeyOfUsage(0x4d, false, false);
    case KEY_PAGEUP: return XKeyOfUsage(0x4b, false, false);
    case KEY_PAGEDOWN: return XKeyOfUsage(0x4e, false, false);
    case KEY_SPACE: return XKeyOfUsage(0x2c, false, false);
    case KEY_A: return XKeyOfUsage(0x04, false, false);
    case KEY_C: return XKeyOfUsage(0x06, false, false);
    case KEY_V: return XKeyOfUsage(0x19, false, false);
    case KEY_X: return XKeyOfUsage(0x1b, false, false);
    case KEY_NONE: break;
  }
  return {};
}

unsigned XStateOf(unsigned mods) {
  unsigned s = 0;
  if (mods & MOD_SHIFT) s |= 1;
  if (mods & MOD_CTRL) s |= 4;
  if (mods & MOD_ALT) s |= 8;
  return s;
}

}  // namespace ui
