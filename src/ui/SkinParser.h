#pragma once
// Builds control trees from layout files (tinyxml2). Faults in a file never stop the
// build: each is logged and kept in `warnings` (the preview tool lists them).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Container.h"
#include "ui/Control.h"
#include "ui/Text.h"

namespace ui {

class ISkinSource;

struct WindowSkin {
  std::string file;
  bool isWindow = false;  // the root element was Window (a fragment otherwise)
  Size size{400, 300};
  Size minInfo{}, maxInfo{};
  Rect caption{};
  Rect sizeBox{};
  Size roundCorner{};
  std::string title;
  Color bkColor{0xffffffff};
  bool bkTrans = false;
  bool resizable = false;
  Color linkColor{0xff0000ff}, linkHoverColor{0xff0000ff};
  bool hasLinkHoverColor = false;
  // The keyboard focus ring.
  Color focusColor{0xff333333};
  Color defaultFontColor{0xff000000}, disabledFontColor{0xffa7a6aa};
  FontTable fonts;
  std::map<std::string, ScrollBarStyle> scrollBars;
  std::unique_ptr<Control> root;
  std::vector<std::string> warnings;
};

// Parses a layout file (Window or fragment) from the source. nullptr only when the
// file cannot be read or is not well-formed XML; the reason is in `error`.
std::unique_ptr<WindowSkin> ParseSkinFile(const ISkinSource& source, std::string_view file,
                                          std::string* error = nullptr);
std::unique_ptr<WindowSkin> ParseSkinText(const ISkinSource& source, std::string_view xml, std::string_view nameForLog,
                                          std::string* error = nullptr);

// A new control of that element name, or nullptr for an unknown one.
std::unique_ptr<Control> CreateControl(std::string_view element);

}  // namespace ui
