#pragma once
// Formatted text: wrapped, with markup and links; read only.
#include "ui/TextControl.h"

namespace ui {

class RichEdit : public TextControl {
 public:
  RichEdit() {
    SetWrap(true);
    SetMarkup(true);
  }
  std::string_view Kind() const override { return "RichEdit"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override {
    if (name == "readonly") return ParseBool(value) ? AttrResult::OK : AttrResult::BAD_VALUE;
    return TextControl::SetAttribute(name, value);
  }
};

}  // namespace ui
