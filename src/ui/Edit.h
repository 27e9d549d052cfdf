#pragma once
// A one-line text input: caret, selection by mouse and keys, clipboard, password
// display and a length limit in characters.
#include <optional>
#include <string>
#include <utility>

#include "ui/TextControl.h"

namespace ui {

class Edit : public TextControl {
 public:
  Edit();
  std::string_view Kind() const override { return "Edit"; }
  AttrResult SetAttribute(std::string_view name, std::string_view value) override;
  void SetText(std::string text) override;
  void DoEvent(InputEvent& e) override;
  bool IsInteractive() const override { return true; }
  bool MirrorsText() const override { return false; }
  size_t Caret() const { return caret_; }
  // Selected byte range [first, second).
  std::pair<size_t, size_t> Selection() const;
  void SetSelection(size_t anchor, size_t caret);
  void ReplaceSelection(std::string_view text);
  bool IsReadOnly() const { return readOnly_; }
  bool IsPassword() const { return password_; }
  // The text as shown (a password as its mask characters).
  std::string ShownText() const { return DisplayText(); }

 protected:
  void PaintContent(cairo_t* cr) override;
  std::string DisplayText() const;
  size_t IndexAt(Point p) const;
  size_t PrevChar(size_t i) const;
  size_t NextChar(size_t i) const;
  void MoveCaret(size_t to, bool extend);
  void Changed();

 private:
  size_t caret_ = 0, anchor_ = 0;
  int scrollX_ = 0;
  size_t maxChar_ = 255;
  bool readOnly_ = false, password_ = false, selecting_ = false;
  std::string passwordChar_ = "*";
  std::optional<Color> caretColor_;
  Color selBk_{0xff99c9ef};
};

}  // namespace ui
