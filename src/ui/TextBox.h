#pragma once
// A wrapped block of text (the layout's "Text").
#include "ui/TextControl.h"

namespace ui {

class TextBox : public TextControl {
 public:
  TextBox() { SetWrap(true); }
  std::string_view Kind() const override { return "Text"; }
};

}  // namespace ui
