/*
 * Turns skin XML into a WindowSkin: a control tree plus fonts, scroll bar styles, window
 * attributes and a list of warnings. ParseSkinFile reads the bytes and passes them to
 * ParseSkinText, which runs one Builder over the document and then hands the scroll bar styles to
 * the finished tree. The Builder recurses through elements and included files, sharing its include
 * stack and budget counters across them. Faults inside a document become warnings and building
 * goes on; a top document that cannot be read or parsed yields null.
 */
#include "ui/SkinParser.h"

#include <tinyxml2.h>

#include <algorithm>

#include "platform/Logging.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/HorizontalLayout.h"
#include "ui/Label.h"
#include "ui/Progress.h"
#include "ui/RichEdit.h"
#include "ui/SkinSource.h"
#include "ui/TabLayout.h"
#include "ui/TextBox.h"
#include "ui/VerticalLayout.h"

namespace ui {

// Tags are matched with their exact case, unlike attribute names, which the Builder lowers first.
// BuildControl turns the null for an unknown tag into a warning and skips that subtree.
std::unique_ptr<Control> CreateControl(std::string_view e) {
  if (e == "Control") return std::make_unique<Control>();
  if (e == "VerticalLayout") return std::make_unique<VerticalLayout>();
  if (e == "HorizontalLayout") return std::make_unique<HorizontalLayout>();
  if (e == "TabLayout") return std::make_unique<TabLayout>();
  if (e == "Label") return std::make_unique<Label>();
  if (e == "Text") return std::make_unique<TextBox>();
  if (e == "RichEdit") return std::make_unique<RichEdit>();
  if (e == "Button") return std::make_unique<Button>();
  if (e == "Option") return std::make_unique<Option>();
  if (e == "CheckBox") return std::make_unique<CheckBox>();
  if (e == "Combo") return std::make_unique<Combo>();
  if (e == "Edit") return std::make_unique<Edit>();
  if (e == "Progress") return std::make_unique<Progress>();
  return nullptr;
}

namespace {

// Compared with the size of the include stack, which also holds the top file, so 16 allows 15
// levels of includes below it.
constexpr int MAX_INCLUDE_DEPTH = 16;
// Far above any real window (a few hundred controls): includes with counts can
// multiply a few short files into millions of controls, so building stops here.
constexpr int MAX_CONTROLS_PER_WINDOW = 10000;
// Includes expanded per window, for files that multiply without adding controls.
constexpr int MAX_INCLUDES_PER_WINDOW = 10000;

// Geometry attributes of controls and the range each is clamped to when read:
// values beyond it overflow the layout's sums or stall the painter.
struct GeometryAttr {
  // In lower case, because callers lower the attribute name before GeometryValue compares it.
  const char* name;
  int lo, hi;
};
// Used for Window attributes and control attributes alike. A name that is not listed passes
// through GeometryValue unchanged, so a new geometry attribute needs an entry here to be limited.
constexpr GeometryAttr GEOMETRY_ATTRS[] = {
    {"width", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"height", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"minwidth", 0, MAX_GEOMETRY},
    {"minheight", 0, MAX_GEOMETRY},
    {"maxwidth", 0, MAX_GEOMETRY},
    {"maxheight", 0, MAX_GEOMETRY},
    {"padding", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"pos", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"inset", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"textpadding", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"childpadding", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"itemtextpadding", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"itemheight", 0, MAX_GEOMETRY},
    {"dropboxsize", 0, MAX_GEOMETRY},
    {"bordersize", 0, MAX_GEOMETRY},
    {"borderround", 0, MAX_GEOMETRY},
    {"roundcorner", 0, MAX_GEOMETRY},
    {"caption", -MAX_GEOMETRY, MAX_GEOMETRY},
    {"sizebox", 0, MAX_GEOMETRY},
    {"mininfo", 0, MAX_GEOMETRY},
    {"maxinfo", 0, MAX_GEOMETRY},
};

// The value to use for an attribute: geometry clamped to its range (clamped = true
// when that changed it), anything else as written.
std::string GeometryValue(const std::string& name, std::string_view value, bool& clamped) {
  clamped = false;
  for (const auto& g : GEOMETRY_ATTRS) {
    if (name != g.name) continue;
    // Without a result the text goes on as written, and judging it is left to whoever parses it
    // next.
    if (auto c = ClampIntegers(value, g.lo, g.hi)) {
      clamped = true;
      return *c;
    }
    break;
  }
  return std::string(value);
}
// Limit for each side of the Window size attribute, which is not in the table above and is clamped
// in ReadWindowAttributes.
constexpr int MAX_WINDOW = 8192;
// A larger font size is rejected, not clamped: 512 is taken, 513 gives a warning and leaves the
// size as it was.
constexpr int MAX_FONT_SIZE = 512;

// Holds the state of building one window. It keeps references to the source and the skin, so both
// must outlive it, and its counters are never reset, so each window needs a new Builder.
class Builder {
 public:
  Builder(const ISkinSource& source, WindowSkin& skin) : source_(source), skin_(skin) {}

  // Logs the message and also keeps it in the skin for the caller. With an element the text starts
  // like "main.xml:12: ", without one the line number is left out.
  void Warn(const std::string& file, const tinyxml2::XMLElement* e, const std::string& what) {
    std::string msg = file + (e ? ":" + std::to_string(e->GetLineNum()) : std::string()) + ": " + what;
    LOG(WARNING) << " Skin " << msg;
    skin_.warnings.push_back(msg);
  }

  // Builds one whole document into the skin, either the top file or one included at window level.
  // False means it did not parse or had no root; unknown tags and bad values inside it still give
  // true. `error` may be null.
  bool BuildDocument(std::string_view xml, const std::string& file, bool top, std::string* error) {
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
      std::string msg = file + ": not well-formed XML: " + (doc.ErrorStr() ? doc.ErrorStr() : "unknown error");
      LOG(WARNING) << " Skin " << msg;
      if (error) *error = msg;
      // A failed top file is reported through `error`, since its skin is thrown away along with
      // the warnings. An included file has no such way back, so its failure is kept in the skin.
      if (!top) skin_.warnings.push_back(msg);
      return false;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) {
      if (error) *error = file + ": no root element";
      return false;
    }
    // Pushed before any child is built so that OpenInclude can see this file in the chain. The
    // early returns are all above, which keeps push and pop paired.
    stack_.push_back(file);
    if (std::string_view(root->Name()) == "Window") {
      // Only the top file may set window attributes; an included Window adds just its children.
      if (top) {
        skin_.isWindow = true;
        ReadWindowAttributes(root, file);
      }
      WindowChildren(root, file);
    } else if (auto c = BuildControl(root, file)) {
      SetRoot(std::move(c), root, file);
    }
    stack_.pop_back();
    return true;
  }

 private:
  // Takes the next top-level control. With A, B and C in turn, A becomes the root, B causes a new
  // VerticalLayout holding A and B, and C is added to that layout without a second warning.
  void SetRoot(std::unique_ptr<Control> c, const tinyxml2::XMLElement* e, const std::string& file) {
    if (!skin_.root) {
      skin_.root = std::move(c);
      return;
    }
    // More than one root control: stack them.
    auto* stack = dynamic_cast<VerticalLayout*>(skin_.root.get());
    // The type alone is not enough: the first control may itself be a VerticalLayout from the
    // skin, and the second one must go beside it, not inside it. implicitRoot_ tells the two
    // apart.
    if (!stack || !implicitRoot_) {
      auto wrap = std::make_unique<VerticalLayout>();
      wrap->Add(std::move(skin_.root));
      skin_.root = std::move(wrap);
      implicitRoot_ = true;
      Warn(file, e, "more than one root control; stacked in a VerticalLayout");
    }
    // The cast holds because the root is by now the wrapper, made either just above or by an
    // earlier call.
    static_cast<Container*>(skin_.root.get())->Add(std::move(c));
  }

  void ReadWindowAttributes(const tinyxml2::XMLElement* e, const std::string& file) {
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string name = ToLower(a->Name());
      bool clamped = false;
      const std::string clampedValue = GeometryValue(name, a->Value(), clamped);
      if (clamped)
        Warn(file, e,
             "value '" + std::string(a->Value()) + "' of Window attribute '" + name + "' clamped to '" + clampedValue +
                 "'");
      // Views clampedValue, which therefore has to live until the end of this pass of the loop.
      std::string_view v = clampedValue;
      // The helpers below write to their target only when the value parses. After a failure the
      // target keeps what it had, and ok = false leads to the warning at the end of the loop.
      bool ok = true;
      auto size = [&](Size& t) {
        auto p = ParseSize(v);
        ok = p.has_value();
        if (p) t = *p;
      };
      auto rect = [&](Rect& t) {
        auto p = ParseRect(v);
        ok = p.has_value();
        if (p) t = *p;
      };
      auto color = [&](Color& t) {
        auto p = ParseColor(v);
        ok = p.has_value();
        if (p) t = *p;
      };
      auto flag = [&](bool& t) {
        auto p = ParseBool(v);
        ok = p.has_value();
        if (p) t = *p;
      };
      bool ignored = false;
      if (name == "size") {
        size(skin_.size);
        // A window larger than any screen cannot get a frame; such a size is a fault.
        if (ok &&
            (skin_.size.cx < 1 || skin_.size.cy < 1 || skin_.size.cx > MAX_WINDOW || skin_.size.cy > MAX_WINDOW)) {
          // The size did parse, so it is pulled into range and still reported: a width of 0 and a
          // height of 9000 become 1 and 8192, with a bad value warning.
          ok = false;
          skin_.size = Size{std::clamp(skin_.size.cx, 1, MAX_WINDOW), std::clamp(skin_.size.cy, 1, MAX_WINDOW)};
        }
      } else if (name == "mininfo") size(skin_.minInfo);
      else if (name == "maxinfo") size(skin_.maxInfo);
      else if (name == "caption") rect(skin_.caption);
      else if (name == "sizebox") rect(skin_.sizeBox);
      else if (name == "roundcorner") size(skin_.roundCorner);
      else if (name == "title") skin_.title = v;
      else if (name == "bkcolor") color(skin_.bkColor);
      else if (name == "bktrans") flag(skin_.bkTrans);
      else if (name == "resizable") flag(skin_.resizable);
      else if (name == "linkcolor") color(skin_.linkColor);
      else if (name == "linkhovercolor") {
        color(skin_.linkHoverColor);
        // Records that a usable colour was given, so a bad value counts as none.
        skin_.hasLinkHoverColor = ok;
      } else if (name == "defaultfontcolor") color(skin_.defaultFontColor);
      else if (name == "focuscolor") color(skin_.focusColor);
      else if (name == "disabledfontcolor") color(skin_.disabledFontColor);
      else if (name == "showshadow") {
        // The value is checked for syntax and then dropped; a well-formed one passes without a
        // warning.
        bool b;
        flag(b);
      } else ignored = true;
      if (ignored) Warn(file, e, "unknown Window attribute '" + name + "'");
      else if (!ok) Warn(file, e, "bad value '" + std::string(v) + "' for Window attribute '" + name + "'");
    }
  }

  // Handles the children of a Window element in document order, for the top file and for files
  // included at window level. A control that could not be built has already been reported and is
  // left out.
  void WindowChildren(const tinyxml2::XMLElement* w, const std::string& file) {
    for (const tinyxml2::XMLElement* c = w->FirstChildElement(); c; c = c->NextSiblingElement()) {
      std::string_view tag = c->Name();
      if (tag == "Font") ReadFont(c, file);
      else if (tag == "ScrollBar") ReadScrollBar(c, file);
      else if (tag == "Include") IncludeAtWindow(c, file);
      else if (tag == "Default" || tag == "Image")
        Warn(file, c, "element <" + std::string(tag) + "> is not supported; ignored");
      else if (auto ctl = BuildControl(c, file)) SetRoot(std::move(ctl), c, file);
    }
  }

  void ReadFont(const tinyxml2::XMLElement* e, const std::string& file) {
    FontSpec f;
    // Stands for "no id yet". A negative id in the skin parses without a bad value warning and is
    // then caught by the same check after the loop.
    int id = -1;
    bool isDefault = false;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string name = ToLower(a->Name());
      std::string_view v = a->Value();
      bool ok = true;
      if (name == "id") {
        auto p = ParseInt(v);
        ok = p.has_value();
        id = p.value_or(-1);
      } else if (name == "name") f.face = v;
      else if (name == "size") {
        auto p = ParseInt(v);
        ok = p && *p > 0 && *p <= MAX_FONT_SIZE;
        if (ok) f.size = *p;
      } else if (name == "bold" || name == "italic" || name == "underline" || name == "default") {
        auto p = ParseBool(v);
        ok = p.has_value();
        // A flag that does not parse is set to false as well as reported.
        bool b = p.value_or(false);
        (name == "bold" ? f.bold : name == "italic" ? f.italic : name == "underline" ? f.underline : isDefault) = b;
      } else {
        Warn(file, e, "unknown Font attribute '" + name + "'");
        // Skips the bad value check below, so an unknown attribute gives one warning only.
        continue;
      }
      if (!ok) Warn(file, e, "bad value '" + std::string(v) + "' for Font attribute '" + name + "'");
    }
    if (id < 0) {
      Warn(file, e, "Font without a usable id; ignored");
      return;
    }
    // Has to be asked before Set, which would make the id present in any case.
    if (skin_.fonts.Has(id)) Warn(file, e, "Font " + std::to_string(id) + " defined again; the later one is used");
    skin_.fonts.Set(id, f, isDefault);
  }

  void ReadScrollBar(const tinyxml2::XMLElement* e, const std::string& file) {
    ScrollBarStyle s;
    std::string styleName;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string name = ToLower(a->Name());
      std::string_view v = a->Value();
      bool ok = true;
      auto color = [&](Color& t) {
        auto p = ParseColor(v);
        ok = p.has_value();
        if (p) t = *p;
      };
      auto image = [&](ImageSpec& t) {
        auto p = ParseImage(v);
        ok = p.has_value();
        if (p) t = *p;
      };
      // Negative numbers are refused and leave the default, while numbers above MAX_GEOMETRY are
      // cut to it without a warning.
      auto integer = [&](int& t) {
        auto p = ParseInt(v);
        ok = p && *p >= 0;
        if (ok) t = std::min(*p, MAX_GEOMETRY);
      };
      if (name == "name") styleName = v;
      else if (name == "width") integer(s.width);
      else if (name == "minthumb") integer(s.minThumb);
      else if (name == "bkcolor") color(s.bkColor);
      else if (name == "bkimage") image(s.bkImage);
      else if (name == "thumbcolor") color(s.thumbColor);
      else if (name == "thumbhotcolor") color(s.thumbHotColor);
      else if (name == "thumbpushedcolor") color(s.thumbPushedColor);
      else if (name == "thumbimage") image(s.thumbImage);
      else if (name == "thumbhotimage") image(s.thumbHotImage);
      else if (name == "thumbpushedimage") image(s.thumbPushedImage);
      else {
        Warn(file, e, "unknown ScrollBar attribute '" + name + "'");
        continue;
      }
      if (!ok) Warn(file, e, "bad value '" + std::string(v) + "' for ScrollBar attribute '" + name + "'");
    }
    // A style with a name already in the map replaces the earlier one, without the warning that a
    // repeated Font gets.
    skin_.scrollBars[styleName] = s;
  }

  // Reads and parses an included file; nullptr-like false when it cannot be used.
  bool OpenInclude(const tinyxml2::XMLElement* e, const std::string& file, std::string& path, std::string& xml) {
    const char* src = e->Attribute("source");
    if (!src || !*src) {
      Warn(file, e, "Include without source");
      return false;
    }
    // Normalized first, because the stack holds normalized paths; another spelling of the same
    // file would otherwise slip past the check for self-inclusion.
    path = NormalizeSkinPath(src);
    if (stack_.size() >= MAX_INCLUDE_DEPTH) {
      Warn(file, e, "Include of '" + path + "' nested too deep; skipped");
      return false;
    }
    // Searches the whole chain, so a file that includes another which includes the first is caught
    // too. Including one file twice side by side is fine, as its entry is popped after each use.
    if (std::find(stack_.begin(), stack_.end(), path) != stack_.end()) {
      Warn(file, e, "Include of '" + path + "' includes itself; skipped");
      return false;
    }
    auto bytes = source_.Read(path);
    if (!bytes) {
      Warn(file, e, "Include file '" + path + "' not found");
      return false;
    }
    xml = std::move(*bytes);
    return true;
  }

  // A missing or bad count gives 1, so the include still appears once: 0 drops it, 100 is the most
  // allowed, and 101 is reported and becomes 1.
  int IncludeCount(const tinyxml2::XMLElement* e, const std::string& file) {
    const char* count = e->Attribute("count");
    if (!count) return 1;
    auto n = ParseInt(count);
    if (!n || *n < 0 || *n > 100) {
      Warn(file, e, "bad Include count");
      return 1;
    }
    return *n;
  }

  // Include directly under a Window: the file goes through BuildDocument, so its controls become
  // root controls and are stacked by SetRoot if there are several.
  void IncludeAtWindow(const tinyxml2::XMLElement* e, const std::string& file) {
    std::string path, xml;
    if (!OpenInclude(e, file, path, xml)) return;
    // The count is read once, but the budget is tested before every pass, so a large count stops
    // as soon as the limit is reached.
    for (int i = IncludeCount(e, file); i > 0 && !OverBudget(file, e); --i) {
      // Counts passes, not Include elements: one Include with count 100 uses up 100 of the budget.
      ++includes_;
      BuildDocument(xml, path, false, nullptr);
    }
  }

  // Include inside a container. It does not use BuildDocument, because that hands controls to
  // SetRoot, while these belong to `parent`. The text is parsed anew in each pass, so every copy
  // gets its own controls.
  void IncludeInto(Container& parent, const tinyxml2::XMLElement* e, const std::string& file) {
    std::string path, xml;
    if (!OpenInclude(e, file, path, xml)) return;
    for (int i = IncludeCount(e, file); i > 0 && !OverBudget(file, e); --i) {
      ++includes_;
      tinyxml2::XMLDocument doc;
      if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
        Warn(path, nullptr, std::string("not well-formed XML: ") + (doc.ErrorStr() ? doc.ErrorStr() : "no root"));
        // Leaves the loop altogether: the text is the same in each pass, and one warning is
        // enough.
        return;
      }
      // Pushed only after the parse has succeeded, so the return above needs no pop. From here on
      // `path` is passed down, so that warnings name the included file and not the one holding the
      // Include.
      stack_.push_back(path);
      const tinyxml2::XMLElement* root = doc.RootElement();
      if (std::string_view(root->Name()) == "Window") {
        // Its fonts and styles join this window; its controls go where the Include stands.
        for (const tinyxml2::XMLElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
          std::string_view tag = c->Name();
          if (tag == "Font") ReadFont(c, path);
          else if (tag == "ScrollBar") ReadScrollBar(c, path);
          else if (tag == "Include") IncludeAtWindow(c, path);
          else if (auto ctl = BuildControl(c, path)) parent.Add(std::move(ctl));
        }
      } else if (auto ctl = BuildControl(root, path)) {
        parent.Add(std::move(ctl));
      }
      stack_.pop_back();
    }
  }

  // True (and logged once) when the window has used up its budget of controls or
  // includes: nothing more is built.
  bool OverBudget(const std::string& file, const tinyxml2::XMLElement* e) {
    // The flag is tested first, which keeps the warning to one, and it is never cleared. With a
    // limit of 10000, the 10000th control is still built and the next attempt trips it.
    if (!overBudget_ && (controls_ >= MAX_CONTROLS_PER_WINDOW || includes_ >= MAX_INCLUDES_PER_WINDOW)) {
      overBudget_ = true;
      Warn(file, e,
           "more than " + std::to_string(MAX_CONTROLS_PER_WINDOW) + " controls or " +
               std::to_string(MAX_INCLUDES_PER_WINDOW) + " includes in one window; building stopped");
    }
    return overBudget_;
  }

  // Builds an element and, by recursion, everything below it. Null means an unknown tag or a spent
  // budget; the reason is already logged, so callers just leave the control out.
  std::unique_ptr<Control> BuildControl(const tinyxml2::XMLElement* e, const std::string& file) {
    if (OverBudget(file, e)) return nullptr;
    std::string_view tag = e->Name();
    auto control = CreateControl(tag);
    if (!control) {
      Warn(file, e, "unknown control <" + std::string(tag) + ">; skipped with its children");
      return nullptr;
    }
    // Counted before the children are built, so ancestors are already part of the total when the
    // budget is tested deeper down. Unknown tags do not count.
    ++controls_;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string name = ToLower(a->Name());
      bool clamped = false;
      const std::string value = GeometryValue(name, a->Value(), clamped);
      if (clamped)
        Warn(file, e, "value '" + std::string(a->Value()) + "' of attribute '" + name + "' clamped to '" + value + "'");
      // The control itself decides whether it knows the name and accepts the value. Either failure
      // only warns; the control is kept with its other attributes.
      switch (control->SetAttribute(name, value)) {
        case AttrResult::OK: break;
        case AttrResult::UNKNOWN:
          Warn(file, e, "unknown attribute '" + name + "' of <" + std::string(tag) + ">");
          break;
        case AttrResult::BAD_VALUE:
          Warn(
              file, e,
              "bad value '" + std::string(a->Value()) + "' for attribute '" + name + "' of <" + std::string(tag) + ">");
          break;
      }
    }
    auto* container = dynamic_cast<Container*>(control.get());
    auto* combo = dynamic_cast<Combo*>(control.get());
    int firstSelected = -1;
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
      std::string_view childTag = c->Name();
      // Tested before the general cases, since entries are data for the combo and not controls;
      // CreateControl knows neither tag.
      if (combo && (childTag == "Item" || childTag == "ListLabelElement")) {
        bool selected = false;
        combo->AddItem(ReadItem(c, file, selected));
        // The entry just added is the last, so its index is the count less one: after the second
        // AddItem that is 1. If several entries are marked, the first one wins.
        if (selected && firstSelected < 0) firstSelected = static_cast<int>(combo->ItemCount()) - 1;
      } else if (container && childTag == "Include") {
        IncludeInto(*container, c, file);
      } else if (container) {
        if (auto child = BuildControl(c, file)) container->Add(std::move(child));
      } else {
        Warn(file, c, "<" + std::string(tag) + "> holds no child controls; <" + std::string(childTag) + "> ignored");
      }
    }
    if (combo) {
      int sel = combo->CurSel();
      // Waits until all entries are in, as an index can only be checked against a filled list. A
      // selection the combo already holds wins if that entry exists; otherwise the first entry
      // marked as selected is taken. If neither is there, sel stays -1 and nothing is selected or
      // reported.
      if (sel < 0 || !combo->Item(sel)) sel = firstSelected;
      if (sel >= 0 && !combo->SelectItem(sel, false)) Warn(file, e, "selected entry of <Combo> is hidden or missing");
    }
    return control;
  }

  // Reads one combo entry. Whether it is marked as selected goes back through `selected`, which
  // keeps the caller's false when the attribute is absent.
  ComboItem ReadItem(const tinyxml2::XMLElement* e, const std::string& file, bool& selected) {
    ComboItem item;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string name = ToLower(a->Name());
      std::string_view v = a->Value();
      bool ok = true;
      if (name == "text") item.text = v;
      else if (name == "tooltip") item.tooltip = v;
      else if (name == "userdata") item.userData = v;
      else if (name == "name") item.name = v;
      else if (name == "visible") {
        auto p = ParseBool(v);
        ok = p.has_value();
        // A value that does not parse leaves the entry visible, while a bad `selected` below
        // counts as not selected.
        item.visible = p.value_or(true);
      } else if (name == "selected") {
        auto p = ParseBool(v);
        ok = p.has_value();
        selected = p.value_or(false);
      } else if (name == "height") {
        auto p = ParseInt(v);
        ok = p && *p >= 0;
        if (ok) item.height = *p;
      } else {
        Warn(file, e, "unknown attribute '" + name + "' of <Item>");
        continue;
      }
      if (!ok) Warn(file, e, "bad value '" + std::string(v) + "' for attribute '" + name + "' of <Item>");
    }
    return item;
  }

  const ISkinSource& source_;
  WindowSkin& skin_;
  // Normalized paths of the files being built, outermost first; used for the depth limit and for
  // finding a file that includes itself.
  std::vector<std::string> stack_;
  // True once the root is a wrapper made by SetRoot and not a control from the skin.
  bool implicitRoot_ = false;
  // Totals for the whole window over all its files, compared with the two limits in OverBudget.
  int controls_ = 0, includes_ = 0;
  bool overBudget_ = false;
};

// Runs after the whole tree is built, so a ScrollBar element may stand after the containers that
// use it or come from a later include.
void ApplyScrollBarStyles(WindowSkin& skin) {
  // A skin may hold only fonts and styles, and then there is no tree to visit.
  if (!skin.root) return;
  skin.root->ForEach([&](Control& c) {
    auto* box = dynamic_cast<Container*>(&c);
    if (!box || !box->CanScroll()) return;
    auto it = skin.scrollBars.find(box->ScrollBarStyleName());
    // A container whose own style name is not in the map gets the fallback entry if there is one;
    // otherwise it keeps the style it has.
    if (it == skin.scrollBars.end()) it = skin.scrollBars.find("");
    if (it != skin.scrollBars.end()) box->SetScrollBarStyle(it->second);
  });
}

}  // namespace

// Returns null only when the top document does not parse or has no root. A skin with faults inside
// still comes back, with the details in its warnings.
std::unique_ptr<WindowSkin> ParseSkinText(const ISkinSource& source, std::string_view xml, std::string_view nameForLog,
                                          std::string* error) {
  auto skin = std::make_unique<WindowSkin>();
  // This normalized name also becomes the first entry of the include stack, which lets an include
  // of the top file itself be recognized.
  skin->file = NormalizeSkinPath(nameForLog);
  Builder builder(source, *skin);
  if (!builder.BuildDocument(xml, skin->file, true, error)) return nullptr;
  ApplyScrollBarStyles(*skin);
  return skin;
}

// Fails with null and a message when the source has no such file; `error` may be null, and the
// message is logged either way.
std::unique_ptr<WindowSkin> ParseSkinFile(const ISkinSource& source, std::string_view file, std::string* error) {
  auto bytes = source.Read(file);
  if (!bytes) {
    std::string msg = NormalizeSkinPath(file) + ": layout file not found in " + source.Describe();
    LOG(WARNING) << " Skin " << msg;
    if (error) *error = msg;
    return nullptr;
  }
  // ParseSkinText gets only a view of the bytes, which stay alive in this function until it
  // returns.
  return ParseSkinText(source, *bytes, file, error);
}

}  // namespace ui
