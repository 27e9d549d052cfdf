#pragma once
// Formatted text: wrapped, with markup and links; read only. With tabstop="true" it is a
// text the keyboard reads: it takes the focus and has a caret that the arrows, PageUp,
// PageDown, Home and End move by characters and drawn lines; the nearest scrolling box
// around it follows the caret.
#include <utility>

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
  void SetText(std::string text) override;
  void DoEvent(InputEvent& e) override;
  // Read with the keyboard (a Tab stop with a caret).
  bool HasCaret() const { return Control::IsFocusable(); }
  // The text as drawn (tags resolved); the caret and lines are byte offsets into it.
  std::string ShownText() const;
  size_t Caret() const { return caret_; }
  // Puts the caret at a byte offset of the shown text and scrolls it into view.
  void SetCaret(size_t index);
  // The drawn line holding byte `index`: its byte range [first, second), the line break
  // or wrap point included.
  std::pair<size_t, size_t> LineAt(size_t index) const;
  // The caret's box in window coordinates (one pixel wide, a line high).
  Rect CaretBox() const;
  // The focus ring goes around the part of the text in view.
  Rect FocusBox() const override;

 protected:
  void PaintContent(cairo_t* cr) override;

 private:
  // The nearest scrolling box around the text brings the caret's line into its view.
  void ScrollCaretIntoView();
  size_t caret_ = 0;
};

}  // namespace ui
