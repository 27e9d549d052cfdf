/*
 * Edits one line of UTF-8 text, with the caret and the selection's other end, the anchor, kept as
 * byte offsets. Typing, pasting, cutting and deleting all meet in ReplaceSelection, which applies
 * the length limit and reports "textchanged"; SetText replaces the whole text without calling
 * Changed. Painting and hit testing lay out DisplayText, whose bytes differ from Text() for a
 * password, so both convert positions by counting characters. PaintContent also settles scrollX_,
 * which IndexAt then uses to map the mouse.
 */
#include "ui/Edit.h"

#include "ui/Paint.h"
#include "ui/Window.h"

namespace ui {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts code points, not what the eye sees as one letter: a combining accent counts on its own
// towards maxChar_.
size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if (!IsContinuation(c)) ++n;
  return n;
}

// Byte offset of the n-th character.
size_t OffsetOfChar(std::string_view s, size_t n) {
  // Steps over a lead byte and its continuation bytes each round. In "aéb" (4 bytes), n = 2 moves
  // i to 1, then to 3. An n beyond the end gives s.size().
  size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && IsContinuation(s[i])) ++i;
    --n;
  }
  return i;
}

}  // namespace

Edit::Edit() {
  SetTabStop(true);
  SetVAlign(VAlign::CENTER);
}

AttrResult Edit::SetAttribute(std::string_view name, std::string_view value) {
  // The limit is applied only when ReplaceSelection runs; text that is already longer is not cut
  // here. With 0 nothing can be typed.
  if (name == "maxchar") {
    auto v = ParseInt(value);
    if (!v || *v < 0) return AttrResult::BAD_VALUE;
    maxChar_ = static_cast<size_t>(*v);
    return AttrResult::OK;
  }
  if (name == "readonly" || name == "password") {
    auto v = ParseBool(value);
    if (!v) return AttrResult::BAD_VALUE;
    (name == "readonly" ? readOnly_ : password_) = *v;
    return AttrResult::OK;
  }
  if (name == "passwordchar") {
    if (value.empty()) return AttrResult::BAD_VALUE;
    // Keeps the first character whole, so a mask such as a three-byte bullet stays valid UTF-8.
    passwordChar_ = std::string(value.substr(0, OffsetOfChar(value, 1)));
    return AttrResult::OK;
  }
  if (name == "caretcolor" || name == "selectedbkcolor") {
    auto c = ParseColor(value);
    if (!c) return AttrResult::BAD_VALUE;
    if (name == "caretcolor") caretColor_ = *c;
    else selBk_ = *c;
    return AttrResult::OK;
  }
  if (name == "markup" || name == "showhtml" || name == "wordwrap" || name == "multiline")
    return AttrResult::OK;  // an edit shows its text as typed, on one line
  AttrResult r = TextControl::SetAttribute(name, value);
  // The old offsets could lie past the end of the new text, so both ends move to its end.
  if (name == "text") caret_ = anchor_ = Text().size();
  return r;
}

void Edit::SetText(std::string text) {
  // Setting the same text again keeps the caret, selection and scroll position, so a program may
  // repeat the current value while the user types.
  if (text == Text()) return;
  Control::SetText(std::move(text));
  caret_ = anchor_ = Text().size();
  scrollX_ = 0;
}

// The anchor is right of the caret after selecting leftwards: anchor 5 and caret 2 give {2, 5}.
std::pair<size_t, size_t> Edit::Selection() const { return {std::min(anchor_, caret_), std::max(anchor_, caret_)}; }

// Offsets past the end are clamped, and one inside a multi-byte character moves back to its first
// byte, so a later replace cannot split a character.
void Edit::SetSelection(size_t anchor, size_t caret) {
  anchor_ = std::min(anchor, Text().size());
  caret_ = std::min(caret, Text().size());
  while (anchor_ > 0 && anchor_ < Text().size() && IsContinuation(Text()[anchor_])) --anchor_;
  while (caret_ > 0 && caret_ < Text().size() && IsContinuation(Text()[caret_])) --caret_;
  Invalidate();
}

size_t Edit::PrevChar(size_t i) const {
  if (i == 0) return 0;
  --i;
  while (i > 0 && IsContinuation(Text()[i])) --i;
  return i;
}

size_t Edit::NextChar(size_t i) const {
  if (i >= Text().size()) return Text().size();
  ++i;
  while (i < Text().size() && IsContinuation(Text()[i])) ++i;
  return i;
}

std::string Edit::DisplayText() const {
  if (!password_) return Text();
  std::string out;
  // One mask per character keeps the character counts of both texts equal, which IndexAt and
  // PaintContent rely on.
  for (size_t n = CountChars(Text()); n > 0; --n) out += passwordChar_;
  return out;
}

void Edit::ReplaceSelection(std::string_view in) {
  std::string text;
  for (char c : in)
    if (c != '\n' && c != '\r') text.push_back(c);
  auto [a, b] = Selection();
  // Room is the limit less the characters that stay. With maxChar_ 10 and 9 characters of which 3
  // are selected, 6 stay and 4 fit; the rest of the input is dropped at a character boundary.
  size_t room = maxChar_ > CountChars(Text()) - CountChars(std::string_view(Text()).substr(a, b - a))
                    ? maxChar_ - (CountChars(Text()) - CountChars(std::string_view(Text()).substr(a, b - a)))
                    : 0;
  text = text.substr(0, OffsetOfChar(text, room));
  // Nothing selected and nothing to insert means no change and no notification, as when typing at
  // the limit.
  if (a == b && text.empty()) return;
  std::string replaced = Text();
  replaced.replace(a, b - a, text);
  // Calls the base directly because Edit::SetText would send the caret to the end and reset the
  // scroll position.
  Control::SetText(std::move(replaced));
  caret_ = anchor_ = a + text.size();
  Changed();
}

void Edit::Changed() {
  Invalidate();
  Notify("textchanged");
}

// Clamps but does not align, so callers pass offsets on character boundaries. Without extend the
// anchor follows and the selection collapses.
void Edit::MoveCaret(size_t to, bool extend) {
  caret_ = std::min(to, Text().size());
  if (!extend) anchor_ = caret_;
  Invalidate();
}

// Display-text index <-> text index (they differ only with a password character).
size_t Edit::IndexAt(Point p) const {
  std::string shown = DisplayText();
  static const FontTable empty;
  TextStyle s = EffectiveStyle();
  s.markup = false;
  s.wrap = false;
  s.align = HAlign::LEFT;
  TextLayout layout = LayoutText(GetWindow() ? GetWindow()->Fonts() : empty, shown, s, TextBox());
  int index = 0, trailing = 0;
  // Turns a window x into an x within the unscrolled text: with the box at 10, scrollX_ 30 and the
  // mouse at 25, the result is 45.
  int x = p.x - TextBox().left + scrollX_;
  // The fixed y of one pixel keeps the hit on the single line, however far the mouse strays up or
  // down during a drag.
  pango_layout_xy_to_index(layout.layout.get(), x * PANGO_SCALE, PANGO_SCALE, &index, &trailing);
  size_t i = static_cast<size_t>(index);
  // trailing is nonzero when the hit is on the far half of a character, which puts the caret after
  // it.
  size_t chars = CountChars(std::string_view(shown).substr(0, i)) + static_cast<size_t>(trailing);
  return OffsetOfChar(Text(), chars);
}

void Edit::PaintContent(cairo_t* cr) {
  Rect box = TextBox();
  if (box.IsEmpty()) return;
  std::string shown = DisplayText();
  TextStyle s = EffectiveStyle();
  s.markup = false;
  s.wrap = false;
  s.ellipsis = false;
  s.align = HAlign::LEFT;
  TextLayout layout = LayoutText(GetWindow()->Fonts(), shown, s, box);
  // Maps a text offset to the shown text by character count: in "éa" shown as "**", offset 2
  // becomes 1.
  auto toShown = [&](size_t i) { return OffsetOfChar(shown, CountChars(std::string_view(Text()).substr(0, i))); };
  PangoRectangle caretPos;
  pango_layout_index_to_pos(layout.layout.get(), static_cast<int>(toShown(caret_)), &caretPos);
  // Scrolling follows the caret: in a box 100 wide with the caret at 150, scrollX_ becomes 52 and
  // the caret lands at 98, still inside the clip.
  int caretX = caretPos.x / PANGO_SCALE;
  // Keep the caret inside the box.
  if (caretX - scrollX_ > box.Width() - 2) scrollX_ = caretX - box.Width() + 2;
  if (caretX - scrollX_ < 0) scrollX_ = caretX;
  // After a deletion the text slides back so that no gap stays on the right: width 120 in the same
  // box lowers scrollX_ from 52 to 22.
  if (scrollX_ > 0 && layout.Width() - scrollX_ < box.Width() - 2)
    scrollX_ = std::max(0, layout.Width() - box.Width() + 2);
  layout.box = layout.box.Offset(-scrollX_, 0);
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  cairo_clip(cr);
  auto [a, b] = Selection();
  int lineTop = box.top + layout.offsetY, lineHeight = std::max(layout.Height(), GetWindow()->Fonts().Get(s.font).size);
  // The selection goes under the text, so it must be filled before Draw.
  if (a != b && IsFocused()) {
    PangoRectangle pa, pb;
    pango_layout_index_to_pos(layout.layout.get(), static_cast<int>(toShown(a)), &pa);
    pango_layout_index_to_pos(layout.layout.get(), static_cast<int>(toShown(b)), &pb);
    FillRect(
        cr,
        Rect{layout.box.left + pa.x / PANGO_SCALE, lineTop, layout.box.left + pb.x / PANGO_SCALE, lineTop + lineHeight},
        selBk_);
  }
  layout.Draw(cr);
  if (IsFocused() && !readOnly_) {
    SetColor(cr, caretColor_.value_or(s.color));
    cairo_rectangle(cr, layout.box.left + caretX, lineTop, 1, lineHeight);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void Edit::DoEvent(InputEvent& e) {
  if (!IsEnabled()) return;
  bool shift = e.mods & MOD_SHIFT, ctrl = e.mods & MOD_CTRL;
  switch (e.type) {
    case InputEvent::SET_FOCUS:
    case InputEvent::KILL_FOCUS:
      Control::DoEvent(e);
      Notify(e.type == InputEvent::SET_FOCUS ? "setfocus" : "killfocus");
      Invalidate();
      break;
    case InputEvent::MOUSE_ENTER:
    case InputEvent::MOUSE_LEAVE: Control::DoEvent(e); break;
    case InputEvent::BUTTON_DOWN:
      if (e.button != 1) break;
      MoveCaret(IndexAt(e.pt), shift);
      selecting_ = true;
      break;
    case InputEvent::MOUSE_MOVE:
      if (selecting_) MoveCaret(IndexAt(e.pt), true);
      break;
    case InputEvent::BUTTON_UP: selecting_ = false; break;
    case InputEvent::TEXT_INPUT:
      if (!readOnly_) ReplaceSelection(e.text);
      break;
    case InputEvent::KEY_DOWN: {
      auto [a, b] = Selection();
      switch (e.key) {
        // With a selection and no shift, an arrow only collapses it to that side: 2 to 5 goes to 2
        // on left and 5 on right.
        case KEY_LEFT: MoveCaret(!shift && a != b ? a : PrevChar(caret_), shift); break;
        case KEY_RIGHT: MoveCaret(!shift && a != b ? b : NextChar(caret_), shift); break;
        case KEY_HOME: MoveCaret(0, shift); break;
        case KEY_END: MoveCaret(Text().size(), shift); break;
        case KEY_BACKSPACE:
          if (readOnly_) break;
          // Selects the previous character and lets ReplaceSelection delete it; at the start the
          // selection stays empty and that call does nothing.
          if (a == b && a > 0) anchor_ = PrevChar(caret_);
          ReplaceSelection("");
          break;
        case KEY_DELETE:
          if (readOnly_) break;
          if (a == b && b < Text().size()) anchor_ = NextChar(caret_);
          ReplaceSelection("");
          break;
        case KEY_A:
          if (ctrl) SetSelection(0, Text().size());
          break;
        case KEY_C:
        case KEY_X:
          // A password is not copied or cut. In a read-only edit, cut only copies.
          if (ctrl && a != b && !password_ && GetWindow()) {
            GetWindow()->Host().SetClipboard(Text().substr(a, b - a));
            if (e.key == KEY_X && !readOnly_) ReplaceSelection("");
          }
          break;
        case KEY_V:
          if (ctrl && !readOnly_ && GetWindow()) ReplaceSelection(GetWindow()->Host().Clipboard());
          break;
        case KEY_RETURN: Notify("return"); break;
        default: break;
      }
      break;
    }
    default: break;
  }
}

}  // namespace ui
