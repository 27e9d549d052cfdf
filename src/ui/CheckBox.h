#pragma once
// An option that stands alone: a click toggles it.
#include "ui/Option.h"

namespace ui {

class CheckBox : public Option {
 public:
  CheckBox() { SetAlign(HAlign::LEFT); }
  std::string_view Kind() const override { return "CheckBox"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override {
    if (name == "group") return AttrResult::UNKNOWN;  // a check box stands alone
    return Option::SetAttribute(name, value);
  }
  bool IsChecked() const { return IsSelected(); }
  void SetCheck(bool c, bool notify = true) { SetSelected(c, notify); }
};

}  // namespace ui
