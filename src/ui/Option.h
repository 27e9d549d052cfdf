#pragma once
// A button with a selection; options of one group select one of them.
#include <optional>
#include <string>

#include "ui/Button.h"

namespace ui {

class Option : public Button {
 public:
  std::string_view Kind() const override { return "Option"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  const std::string& Group() const { return group_; }
  bool IsSelected() const { return selected_; }
  // Changes the state and sends "selectchanged" (the option of the group that loses the
  // selection first). Without notify, nothing is sent (the skin's initial state).
  void SetSelected(bool selected, bool notify = true);
  void Activate() override;
  void AttachWindow(Window* w) override;

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintBackground(cairo_t* cr) override;
  Color CurrentTextColor() const override;

 private:
  std::string group_;
  bool selected_ = false;
  ImageSpec selImages_[4];
  ImageSpec selStateImage_;
  std::optional<Color> selTextColor_, selBkColor_;
};

}  // namespace ui
