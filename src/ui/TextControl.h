#pragma once
// Controls with a text: font, colours, alignment, markup with clickable links.
#include <optional>
#include <vector>

#include "ui/Control.h"
#include "ui/Text.h"

namespace ui {

class TextControl : public Control {
 public:
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override;
  // A text with a link is a stop of the Tab order: Enter or Space follows its first link.
  bool IsFocusable() const override;
  Rect FocusBox() const override;
  TextCheck CheckText() const override;
  int Font() const { return style_.font; }
  void SetTextColor(Color c);
  bool IsMarkup() const { return style_.markup; }
  // The colour the text is drawn in now (state and the window's defaults applied).
  Color ShownTextColor() const { return CurrentTextColor(); }
  // Link ranges of the last painted text.
  std::vector<TextLink> Links() const;
  // The box of link `index` (first line) in window coordinates, for programmatic clicks.
  std::optional<Rect> LinkBox(size_t index) const;
  // The box the link's text is drawn in, on its first line (what readers and the focus
  // ring show).
  std::optional<Rect> LinkExtent(size_t index) const;
  // The box around every line the link is drawn on (a link that wraps covers two).
  std::optional<Rect> LinkLinesBox(size_t index) const;

 protected:
  void PaintContent(cairo_t* cr) override;
  // The box inside the text padding (left and right swapped right to left).
  Rect TextBox() const;
  // Whether the text follows a right-to-left window; an edit keeps its text (a path)
  // left to right.
  virtual bool MirrorsText() const;
  virtual Color CurrentTextColor() const;
  TextStyle EffectiveStyle() const;
  TextLayout MakeLayout() const;
  // A text whose links make it focusable (not a control that is a Tab stop anyway).
  bool IsLinkStop() const;

  // The defaults of a kind of control, set in its constructor (the layout may change them).
  void SetAlign(HAlign align) { style_.align = align; }
  // A fixed vertical alignment instead of the one that follows wrapping.
  void SetVAlign(VAlign valign) {
    style_.valign = valign;
    explicitValign_ = true;
  }
  void SetWrap(bool wrap) { style_.wrap = wrap; }
  void SetMarkup(bool markup) { style_.markup = markup; }
  void SetTextPadding(const Rect& padding) { textPadding_ = padding; }

 private:
  TextStyle style_;
  bool explicitValign_ = false;
  bool hasTextColor_ = false;
  std::optional<Color> disabledTextColor_;
  Rect textPadding_{};
  int hoverLink_ = -1;
  int pressedLink_ = -1;
};

}  // namespace ui
