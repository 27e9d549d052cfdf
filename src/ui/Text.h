#pragma once
// Fonts by id, the inline formatting tags, and pango layouts for control texts.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/CairoHandles.h"
#include "ui/Geometry.h"

namespace ui {

struct FontSpec {
  std::string face = "Sans";
  int size = 12;  // pixels
  bool bold = false, italic = false, underline = false;
};

class FontTable {
 public:
  void Set(int id, FontSpec fontSpec, bool isDefault);
  bool Has(int id) const { return fonts_.count(id) > 0; }
  // The font of that id; the default font for -1 or an unknown id.
  const FontSpec& Get(int id) const;
  FontDescPtr Describe(int id) const;
  void Merge(const FontTable& other);
  size_t Count() const { return fonts_.size(); }

 private:
  std::map<int, FontSpec> fonts_;
  int defaultId_ = -1;
};

// Text with its inline tags resolved: the plain text plus styled byte ranges.
struct TextSpan {
  enum Kind { FONT, COLOR, BOLD, ITALIC, UNDERLINE, STRIKE, SCALE_HALF, SPACE } kind;
  size_t start = 0, end = 0;
  int value = 0;  // font id, pixels of space
  Color color{};
};
struct TextLink {
  size_t start = 0, end = 0;
  std::string value;
  bool hasColor = false;  // a {c} inside the link overrides the link colours
};
struct FormattedText {
  std::string text;
  std::vector<TextSpan> spans;
  std::vector<TextLink> links;
};
FormattedText ParseMarkup(std::string_view source);
// `text` as it should show inside a text with inline tags: each "{" doubled.
std::string EscapeInlineText(std::string_view text);
FormattedText PlainText(std::string_view source);

enum class HAlign { LEFT, CENTER, RIGHT };
enum class VAlign { TOP, CENTER, BOTTOM };
std::optional<HAlign> ParseHAlign(std::string_view text);
std::optional<VAlign> ParseVAlign(std::string_view text);

struct TextStyle {
  int font = -1;
  Color color{0xff000000};
  HAlign align = HAlign::LEFT;
  VAlign valign = VAlign::CENTER;
  bool wrap = false;
  bool ellipsis = false;
  bool markup = false;
  Color linkColor{0xff0000ff};
  Color linkHoverColor{0xff0000ff};
  int hoverLink = -1;
  // Paragraphs run right to left (and "left" means the start, on the right).
  bool rtl = false;
};

// A laid-out text ready to draw into a box.
struct TextLayout {
  LayoutPtr layout;
  FormattedText formatted;
  Rect box;         // where the text is placed (the control's text box)
  int offsetY = 0;  // vertical alignment inside the box
  int Width() const;
  int Height() const;
  int UnknownGlyphs() const;
  // Index of the link at a window point, or -1.
  int LinkAt(Point p) const;
  // Where the bytes [start, end) of the text are drawn, one box per line they are on,
  // in window coordinates.
  std::vector<Rect> RangeBoxes(size_t start, size_t end) const;
  // The box all of the text is drawn in, in window coordinates.
  Rect DrawnBox() const;
  void Draw(cairo_t* cr) const;
};

PangoContext* SharedPangoContext();
TextLayout LayoutText(const FontTable& fonts, std::string_view text, const TextStyle& style, const Rect& box);

}  // namespace ui
