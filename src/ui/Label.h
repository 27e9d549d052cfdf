#pragma once
// A one-line text.
#include "ui/TextControl.h"

namespace ui {

class Label : public TextControl {
 public:
  std::string_view Kind() const override { return "Label"; }
};

}  // namespace ui
