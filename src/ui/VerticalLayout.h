#pragma once
// Children from top to bottom.
#include "ui/Container.h"

namespace ui {

class VerticalLayout : public Container {
 public:
  std::string_view Kind() const override { return "VerticalLayout"; }

 protected:
  int LayoutChildren(const Rect& box) override { return LayoutFlow(box, Flow::VERTICAL); }
};

}  // namespace ui
