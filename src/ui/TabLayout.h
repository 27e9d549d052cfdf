#pragma once
// Pages on top of each other; one is shown at a time.
#include "ui/Container.h"

namespace ui {

class TabLayout : public Container {
 public:
  std::string_view Kind() const override { return "TabLayout"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  int CurSel() const { return selected_; }
  // Shows page `index`; false when there is no such page.
  bool SelectItem(int index);
  bool ShowsChild(const Control* c) const override;

 protected:
  int LayoutChildren(const Rect& box) override;

 private:
  int selected_ = 0;
};

}  // namespace ui
