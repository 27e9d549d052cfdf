/*
 * Gives formatted text a reading caret that keys move by characters, drawn lines and pages. The
 * byte offset caret_ is the state kept here; each operation builds a fresh Pango layout with
 * MakeLayout and derives lines and positions from it. DoEvent works out a target offset and passes
 * it to SetCaret, which stores it, asks for a repaint and scrolls the nearest scrolling ancestor.
 * PaintContent then draws the caret while the control has the focus.
 */
#include "ui/RichEdit.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "ui/Container.h"
#include "ui/Paint.h"
#include "ui/Window.h"

namespace ui {

namespace {

// The start of the UTF-8 character at or before `i`.
size_t CharStart(const std::string& s, size_t i) {
  // Bytes of the form 10xxxxxx continue a character, so the loop steps back over them: in "aé" (61
  // C3 A9) index 2 becomes 1. An index at or past the end gives the size.
  i = std::min(i, s.size());
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return i;
}

}  // namespace

void RichEdit::SetText(std::string text) {
  TextControl::SetText(std::move(text));
  caret_ = 0;  // another text (another language's licence) is read from its start
}

std::string RichEdit::ShownText() const { return IsMarkup() ? ParseMarkup(Text()).text : PlainText(Text()).text; }

void RichEdit::SetCaret(size_t index) {
  const std::string shown = ShownText();
  index = CharStart(shown, index);
  if (index != caret_) {
    caret_ = index;
    Invalidate();
  }
  // Done even when the caret did not move, so a key press brings it back after the box was
  // scrolled away.
  ScrollCaretIntoView();
}

// In "ab\ncd", index 1 gives [0, 3) with the break included, and index 4 gives [3, 5). An index
// past the end is taken as the end.
std::pair<size_t, size_t> RichEdit::LineAt(size_t index) const {
  TextLayout layout = MakeLayout();
  const std::string& text = layout.formatted.text;
  index = std::min(index, text.size());
  PangoLayout* pl = layout.layout.get();
  int line = 0, x = 0;
  pango_layout_index_to_line_x(pl, static_cast<int>(index), FALSE, &line, &x);
  const int count = pango_layout_get_line_count(pl);
  PangoLayoutLine* l = pango_layout_get_line_readonly(pl, line);
  if (!l) return {index, index};
  const size_t start = static_cast<size_t>(l->start_index);
  // A line runs to the start of the next, so the break ending it belongs to it.
  size_t end = text.size();
  if (line + 1 < count)
    if (PangoLayoutLine* next = pango_layout_get_line_readonly(pl, line + 1))
      end = static_cast<size_t>(next->start_index);
  return {start, std::max(start, end)};
}

Rect RichEdit::CaretBox() const {
  TextLayout layout = MakeLayout();
  PangoRectangle strong;
  pango_layout_get_cursor_pos(layout.layout.get(), static_cast<int>(std::min(caret_, layout.formatted.text.size())),
                              &strong, nullptr);
  // Pango measures in units of 1/PANGO_SCALE pixel, hence the divisions; the layout's box and
  // vertical offset then place the caret.
  const int x = layout.box.left + strong.x / PANGO_SCALE;
  const int y = layout.box.top + layout.offsetY + strong.y / PANGO_SCALE;
  return Rect{x, y, x + 1, y + std::max(1, strong.height / PANGO_SCALE)};
}

Rect RichEdit::FocusBox() const {
  Rect r = TextControl::FocusBox();
  // Scrolling boxes can be nested, so the ring is cut to the view of each one.
  for (const Container* p = Parent(); p; p = p->Parent())
    if (p->CanScroll()) r = r.Intersect(p->ViewBox());
  return r;
}

void RichEdit::ScrollCaretIntoView() {
  Container* box = Parent();
  while (box && !box->CanScroll()) box = box->Parent();
  if (!box) return;
  const Rect caret = CaretBox();
  const Rect view = box->ViewBox();
  // With the view's top at 100 and the caret's at 80, the scroll position drops by 20, just enough
  // to show the line.
  if (caret.top < view.top) box->SetScrollPos(box->ScrollPos() - (view.top - caret.top));
  else if (caret.bottom > view.bottom) box->SetScrollPos(box->ScrollPos() + (caret.bottom - view.bottom));
}

void RichEdit::DoEvent(InputEvent& e) {
  TextControl::DoEvent(e);
  if (!HasCaret() || !IsEnabled()) return;
  // The caret is drawn only with the focus, so gaining or losing it needs a repaint.
  if (e.type == InputEvent::SET_FOCUS || e.type == InputEvent::KILL_FOCUS) {
    Invalidate();
    return;
  }
  if (e.type != InputEvent::KEY_DOWN) return;
  TextLayout layout = MakeLayout();
  PangoLayout* pl = layout.layout.get();
  const std::string& text = layout.formatted.text;
  const size_t at = std::min(caret_, text.size());
  const bool ctrl = e.mods & MOD_CTRL;
  // Up and down keep the caret's place across the line; a page is the lines in view.
  auto toLine = [&](int delta) {
    // x is taken from the present caret on each call and no column is remembered, so passing
    // through a short line shifts the caret for the lines after it.
    int line = 0, x = 0;
    pango_layout_index_to_line_x(pl, static_cast<int>(at), FALSE, &line, &x);
    const int count = pango_layout_get_line_count(pl);
    const int target = std::clamp(line + delta, 0, std::max(0, count - 1));
    // Already on the first or last line: go to the very start or end of the text.
    if (target == line) return delta < 0 ? size_t{0} : text.size();
    PangoLayoutLine* l = pango_layout_get_line_readonly(pl, target);
    int index = 0, trailing = 0;
    pango_layout_line_x_to_index(l, x, &index, &trailing);
    size_t to = static_cast<size_t>(index);
    const size_t end = static_cast<size_t>(l->start_index + l->length);
    // Pango gives the start of the character hit and how many characters to go forward from it.
    // Stepping by whole UTF-8 characters keeps the offset valid, and the line's end bounds it.
    for (; trailing > 0 && to < end; --trailing)
      to = static_cast<size_t>(g_utf8_next_char(text.c_str() + to) - text.c_str());
    return std::min(to, end);
  };
  auto pageLines = [&] {
    Container* box = Parent();
    while (box && !box->CanScroll()) box = box->Parent();
    const int view = box ? box->ViewBox().Height() : Pos().Height();
    // One line less than fits, so a line of context stays: a view of 200 with lines of 20 moves
    // 200 / 20 - 1 = 9 lines, and at least 1.
    return std::max(1, view / std::max(1, CaretBox().Height()) - 1);
  };
  size_t to = at;
  switch (e.key) {
    case KEY_LEFT:
    case KEY_RIGHT: {
      int index = 0, trailing = 0;
      // Moves in drawn order, so the arrows follow the screen in right-to-left text too. Pango
      // reports a negative index before the start and a huge one past the end, which the tests
      // below turn into 0 and the text size.
      pango_layout_move_cursor_visually(pl, TRUE, static_cast<int>(at), 0, e.key == KEY_RIGHT ? 1 : -1, &index,
                                        &trailing);
      if (index < 0) to = 0;
      else if (index >= static_cast<int>(text.size())) to = text.size();
      else {
        to = static_cast<size_t>(index);
        for (; trailing > 0 && to < text.size(); --trailing)
          to = static_cast<size_t>(g_utf8_next_char(text.c_str() + to) - text.c_str());
      }
      break;
    }
    case KEY_UP: to = toLine(-1); break;
    case KEY_DOWN: to = toLine(1); break;
    case KEY_PAGEUP: to = toLine(-pageLines()); break;
    case KEY_PAGEDOWN: to = toLine(pageLines()); break;
    case KEY_HOME: to = ctrl ? 0 : LineAt(at).first; break;
    case KEY_END: {
      if (ctrl) {
        to = text.size();
        break;
      }
      // The end of the drawn line, before the break that ends it.
      auto [first, next] = LineAt(at);
      to = next;
      // In "ab\ncd" the first line is [0, 3), so End goes to 2, in front of the break. The last
      // line has next equal to the text size and keeps it.
      if (next < text.size() && next > first) to = CharStart(text, next - 1);
      break;
    }
    // Other keys leave the caret and the scroll position alone.
    default: return;
  }
  SetCaret(to);
}

void RichEdit::PaintContent(cairo_t* cr) {
  // The text is painted first so that the caret lies on top of it.
  TextControl::PaintContent(cr);
  if (!HasCaret() || !IsFocused()) return;
  const Rect caret = CaretBox();
  SetColor(cr, ShownTextColor());
  cairo_rectangle(cr, caret.left, caret.top, 1, caret.Height());
  cairo_fill(cr);
}

}  // namespace ui
