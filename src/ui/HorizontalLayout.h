#pragma once
// Children from left to right.
#include "ui/Container.h"

namespace ui {

class HorizontalLayout : public Container {
 public:
  std::string_view Kind() const override { return "HorizontalLayout"; }

 protected:
  int LayoutChildren(const Rect& box) override { return LayoutFlow(box, Flow::HORIZONTAL); }
};

}  // namespace ui
