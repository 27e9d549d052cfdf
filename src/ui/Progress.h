#pragma once
// A progress bar: the fore image (or colour) fills the part of the box that the value
// has reached, horizontally or vertically.
#include <optional>

#include "ui/Control.h"

namespace ui {

class Progress : public Control {
 public:
  std::string_view Kind() const override { return "Progress"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  int Value() const { return value_; }
  void SetValue(int v);
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintForeImage(cairo_t*) override {}  // the bar is the fore image

 private:
  int min_ = 0, max_ = 100, value_ = 0;
  bool horizontal_ = true;
  std::optional<Color> foreColor_;
};

}  // namespace ui
