#pragma once
// A push button: state images (normal, hot, pushed, disabled, focused) and colours;
// a click sends "click".
#include <optional>

#include "ui/TextControl.h"

namespace ui {

class Button : public TextControl {
 public:
  Button();
  std::string_view Kind() const override { return "Button"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override { return true; }
  // A button drawn as its text alone (no image, no background) rings its text; any
  // other button its whole box.
  Rect FocusBox() const override;
  // What a click does (sends "click"; options change their selection first).
  virtual void Activate();

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintBackground(cairo_t* cr) override;
  Color CurrentTextColor() const override;
  // 0 normal, 1 hot, 2 pushed, 3 disabled; focused draws as hot.
  int VisualState() const;
  bool PaintStateImages(cairo_t* cr, const ImageSpec (&images)[4], const ImageSpec& strip, int stripCount);
  int StateCount() const { return stateCount_; }

 private:
  ImageSpec images_[4];  // normal, hot, pushed, disabled
  ImageSpec focusedImage_;
  ImageSpec stateImage_;
  int stateCount_ = 4;
  std::optional<Color> stateTextColors_[3];  // hot, pushed, focused
  std::optional<Color> stateBkColors_[3];    // hot, pushed, disabled
};

}  // namespace ui
