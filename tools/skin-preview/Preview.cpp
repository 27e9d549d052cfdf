/*
 * Turns a skin source into PNG pictures and a list of findings, without a real screen. Run sorts
 * the source's XML files into layouts and languages, reads the language texts, then builds a fresh
 * window for each mix of layout, language, variant and scale. Each window is scaled, filled, shown
 * and rendered before Check measures its controls, so the findings describe the state in the
 * picture. The skin source, message loop and image cache are process-wide, so Run sets up the
 * first two before creating windows and clears the cache's list of missing images before each one.
 */
#include "Preview.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "config/NumberText.h"
#include "ui/Combo.h"
#include "ui/Container.h"
#include "ui/ImageCache.h"
#include "ui/RichEdit.h"
#include "ui/SkinFonts.h"
#include "ui/SkinParser.h"
#include "ui/TabLayout.h"
#include "ui/Window.h"

namespace preview {
namespace {

// The shipped language files in language-index order: the index decides how numbers are written.
const char* const LANGUAGE_FILES[] = {
    "language_english",     "language_japanese", "language_chinese",    "language_spanish",    "language_german",
    "language_french",      "language_russian",  "language_portuguese", "language_arabic",     "language_italiano",
    "language_chinesetrad", "language_korean",   "language_nederland",  "language_indonesian", "language_turkish",
    "language_hindi",       "language_thai",     "language_malay",      "language_swedish",    "language_czech",
};

// The position in LANGUAGE_FILES is the language index, so the order of that table matters:
// "language_german" gives 4. A stem that is not in the table is passed on as -1.
char SeparatorOf(const std::string& languageStem) {
  auto at = std::find(std::begin(LANGUAGE_FILES), std::end(LANGUAGE_FILES), languageStem);
  return DecimalSeparatorOf(at == std::end(LANGUAGE_FILES) ? -1 : static_cast<int>(at - std::begin(LANGUAGE_FILES)));
}

// The templates the program fills, with sample values (so their width is realistic), the
// way the window fills them: the progress with a whole percent, the free space with one decimal.
std::string FillSample(std::string text, char separator) {
  // The search resumes 4 characters on, the length of "2.3M", so the inserted text is not scanned
  // again.
  for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 4)) text.replace(at, 2, "2.3M");
  // Both spellings of a format without decimals mark a progress text, which gets 42; any other
  // text gets 123.4.
  bool progress = text.find("%0.f") != std::string::npos || text.find("%.0f") != std::string::npos;
  return FormatNumberTemplate(text, progress ? 42.0 : 123.4, separator);
}

// Texts of one language file: section -> key -> text, the templates of "install_page"
// filled with sample values.
using Texts = std::map<std::string, std::map<std::string, std::string>>;

// Each child control of a section supplies one entry, with its name as the key. An unreadable file
// or an absent section adds a warning instead of ending the run, and the caller gets whatever was
// read, possibly an empty map.
Texts ReadLanguage(const ui::ISkinSource& source, const std::string& file, std::vector<std::string>& warnings) {
  Texts texts;
  auto skin = ui::ParseSkinFile(source, file);
  if (!skin || !skin->root) {
    warnings.push_back(file + ": language file not readable");
    return texts;
  }
  for (const char* section : {"install_page", "message_page"}) {
    auto* box = dynamic_cast<ui::Container*>(skin->root->FindControl(section));
    if (!box) {
      warnings.push_back(file + ": no section " + section);
      continue;
    }
    bool templates = std::string_view(section) == "install_page";
    char separator = SeparatorOf(std::filesystem::path(file).stem().string());
    for (size_t i = 0; i < box->Count(); ++i)
      texts[section][box->At(i)->Name()] = templates ? FillSample(box->At(i)->Text(), separator) : box->At(i)->Text();
  }
  return texts;
}

// Looks only at the name of the XML root element, without building controls. Unreadable, malformed
// or empty files count as no window.
bool IsWindowLayout(const ui::ISkinSource& source, const std::string& file) {
  auto bytes = source.Read(file);
  if (!bytes) return false;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(bytes->data(), bytes->size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) return false;
  return std::string_view(doc.RootElement()->Name()) == "Window";
}

// Message-box kinds and their text keys: description, question, first and second button.
struct BoxKind {
  // A null question or button key means that the kind has no such text; a null "no" also hides the
  // second button.
  int kind;
  const char *describe, *question, *yes, *no;
};
const BoxKind BOX_KINDS[] = {
    {0, "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText"},
    {2, "CancelDesText", "CancelQueText", "YesText", "NoText"},
    {3, "AppExistDesText", "AppExistQueText", "OkButtonText", nullptr},
    {4, "PathErrorDesText", nullptr, "OkButtonText", nullptr},
    {6, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", nullptr},
    {7, "MD5FailDesText", "MD5FailQueText", "ConfirmText", nullptr},
    {8, "UrlFailDexText", "UrlFailQueText", "ConfirmText", nullptr},
    {9, "InternetFailDesText", "InternetFailQueText", "ConfirmText", nullptr},
    {10, "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", nullptr},
    {11, "NoEnoughSpaceDesText", nullptr, "OkButtonText", nullptr},
    {12, "ClickShortcutToLaunchText", nullptr, "ConfirmText", nullptr},
    {13, "NotSupportSystemDesText", nullptr, "OkButtonText", nullptr},
    {14, "AgreeDesText", nullptr, "AgreeInstallText", "NotAgreeText"},
};

// One state in which a layout is pictured. The name becomes part of the file name, and apply runs
// on a new window each time, so it must look controls up by name and not keep pointers from an
// earlier window.
struct Variant {
  std::string name;  // "" for the window as the skin builds it
  std::function<void(ui::Window&, const Texts&)> apply;
};

// A key without a control of that name is ignored, and a control without a key keeps the text from
// the skin.
void ApplyInstallTexts(ui::Window& w, const Texts& texts) {
  auto it = texts.find("install_page");
  if (it == texts.end()) return;
  for (auto& [key, text] : it->second)
    if (ui::Control* c = w.FindControl(key)) c->SetText(text);
}

std::string Stem(const std::string& file) { return std::filesystem::path(file).stem().string(); }

// "2", "1.5", "1.25".
std::string ScaleName(double scale) {
  // %g drops trailing zeros, and its longest result for a double fits in 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

// Adds errors for the shown controls of a window that has already been rendered; hidden controls
// and those with an empty position are skipped. Rich edits are excused from the overflow test but
// not from the glyph test.
void Check(ui::Window& w, const std::string& layout, const std::string& variant, const std::string& language,
           std::vector<Finding>& errors) {
  const double scale = w.Scale();
  w.Root()->ForEach([&](ui::Control& c) {
    if (!c.IsShown() || c.Pos().IsEmpty()) return;
    bool scrolls = dynamic_cast<ui::RichEdit*>(&c) != nullptr;  // long texts that scroll, such as licences
    ui::Control::TextCheck t = c.CheckText();
    if (!t.hasText) return;
    std::string who = "'" + (c.Name().empty() ? std::string(c.Kind()) : c.Name()) + "'";
    if (t.unknownGlyphs > 0)
      errors.push_back(
          {layout, variant, language, "missing glyphs: " + std::to_string(t.unknownGlyphs) + " in " + who, scale});
    // A list's entries, drawn when it opens: the language list names each language in
    // its own script.
    if (auto* combo = dynamic_cast<ui::Combo*>(&c)) {
      ui::TextStyle style;
      style.font = combo->Font();
      for (size_t i = 0; i < combo->ItemCount(); ++i) {
        const ui::ComboItem* item = combo->Item(i);
        // Only the count of unknown glyphs is used here, so the generous rectangle merely gives
        // the entry room and says nothing about overflow.
        const int unknown = ui::LayoutText(w.Fonts(), item->text, style, ui::Rect{0, 0, 4000, 400}).UnknownGlyphs();
        if (unknown > 0)
          errors.push_back({layout, variant, language,
                            "missing glyphs: " + std::to_string(unknown) + " in " + who + " entry '" + item->text + "'",
                            scale});
      }
    }
    if (t.overflow && !scrolls)
      errors.push_back({layout, variant, language,
                        "text overflows " + who + ": text " + std::to_string(t.textWidth) + "x" +
                            std::to_string(t.textHeight) + ", box " + std::to_string(t.boxWidth) + "x" +
                            std::to_string(t.boxHeight),
                        scale});
  });
}

}  // namespace

Result Run(std::shared_ptr<const ui::ISkinSource> source, const Options& options) {
  Result result;
  ui::SetCurrentSkinSource(source);
  // The skin's own fonts, as Setup adds them at start.
  ui::AddSkinFonts(*source, std::filesystem::absolute(options.outDir) / "skin-fonts" / "fonts");
  auto& loop = ui::MessageLoop::Instance();
  loop.SetHost(ui::CreateHeadlessHost());
  // Must come before the first picture is written, because cairo does not create folders. It
  // throws if the folder cannot be made.
  std::filesystem::create_directories(options.outDir);

  std::vector<std::string> layouts, languages;
  for (const std::string& f : source->List()) {
    if (!f.ends_with(".xml")) continue;
    if (f.starts_with("language/")) languages.push_back(f);
    else if (f.starts_with("configure/")) continue;  // product values, never a window of their own
    else if (IsWindowLayout(*source, f)) layouts.push_back(f);
  }
  // Sorting makes the order of findings, pictures and contact sheet cells independent of the order
  // in which the source lists its files.
  std::sort(layouts.begin(), layouts.end());
  std::sort(languages.begin(), languages.end());
  std::vector<std::pair<std::string, Texts>> langTexts;
  for (auto& l : languages) langTexts.emplace_back(Stem(l), ReadLanguage(*source, l, result.warnings));
  if (langTexts.empty()) langTexts.emplace_back("skin", Texts{});
  for (auto& [lang, texts] : langTexts) result.languages.push_back(lang);

  struct Thumb {
    std::string label;
    ui::SharedSurface image;
  };
  std::vector<Thumb> thumbs;
  // Shared by the whole run, so a warning that recurs across layouts, languages or scales is
  // reported once.
  std::set<std::string> warned;

  for (const std::string& layout : layouts) {
    // Variants: the window as built, each other page of each tab layout, each message kind.
    std::vector<Variant> variants{{"", ApplyInstallTexts}};
    auto probe = ui::ParseSkinFile(*source, layout);
    if (!probe || !probe->root) continue;  // styles only (scrollbar.xml) or values (configure.xml)
    if (options.variants) {
      {
        for (const std::string& w : probe->warnings)
          if (warned.insert(w).second) result.warnings.push_back(w);
        probe->root->ForEach([&](ui::Control& c) {
          auto* tabs = dynamic_cast<ui::TabLayout*>(&c);
          if (!tabs || tabs->Name().empty()) return;
          for (size_t i = 0; i < tabs->Count(); ++i) {
            // The selected page is already pictured by the unnamed variant. With three pages in
            // "tabs" and page 0 selected, this adds "tabs-1" and "tabs-2".
            if (static_cast<int>(i) == tabs->CurSel()) continue;
            std::string name = tabs->Name();
            // Name and index are captured by value because the tab layout found here belongs to
            // the probe; the rendered window has its own, found again by name.
            variants.push_back({name + "-" + std::to_string(i), [name, i](ui::Window& w, const Texts& t) {
                                  ApplyInstallTexts(w, t);
                                  if (auto* tl = w.Find<ui::TabLayout>(name)) tl->SelectItem(static_cast<int>(i));
                                }});
          }
        });
        // A layout counts as a message box when it has both of these controls and its path does
        // not contain "_down".
        if (probe->root->FindControl("msg_describe") && probe->root->FindControl("btn_yes") &&
            layout.find("_down") == std::string::npos) {
          for (const BoxKind& k : BOX_KINDS) {
            variants.push_back({"kind" + std::to_string(k.kind), [k](ui::Window& w, const Texts& t) {
                                  auto sec = t.find("message_page");
                                  // Yields an empty string for a null key, an absent section or an
                                  // absent key, so the control is cleared rather than left with
                                  // the skin's text.
                                  auto text = [&](const char* key) {
                                    if (!key || sec == t.end()) return std::string();
                                    auto it = sec->second.find(key);
                                    return it == sec->second.end() ? std::string() : it->second;
                                  };
                                  if (auto* c = w.FindControl("msg_describe")) c->SetText(text(k.describe));
                                  if (auto* c = w.FindControl("msg_question")) c->SetText(text(k.question));
                                  if (auto* c = w.FindControl("btn_yes")) c->SetText(text(k.yes));
                                  if (auto* c = w.FindControl("btn_no")) {
                                    c->SetText(text(k.no));
                                    c->SetVisible(k.no != nullptr);
                                  }
                                }});
          }
        }
      }
    }
    for (auto& [lang, texts] : langTexts) {
      for (const Variant& v : variants) {
        for (double scale : options.scales) {
          // The cache outlives each window. Without this, an image missing from the previous
          // window would be reported against this one too.
          ui::ImageCache::Instance().ClearMissing();
          ui::Window w;
          if (!w.Create(layout)) {
            result.errors.push_back({layout, v.name, lang, "layout could not be built", scale});
            // Leaves only the loop over scales, so a layout that cannot be built gives one error
            // per variant and language, not one per scale.
            break;
          }
          w.SetScale(scale);
          v.apply(w, texts);
          w.Show();
          cairo_surface_t* frame = w.Render();
          for (const std::string& missing : ui::ImageCache::Instance().MissingNames())
            result.errors.push_back({layout, v.name, lang, "missing image '" + missing + "'", scale});
          for (const std::string& missing : ui::ImageCache::Instance().MissingDenseNames())
            if (warned.insert(missing).second)
              result.warnings.push_back("no 2x picture " + missing + " (the 1x one is enlarged)");
          Check(w, layout, v.name, lang, result.errors);
          std::string suffix = scale == 1.0 ? "" : "@" + ScaleName(scale) + "x";
          std::string file = Stem(layout) + (v.name.empty() ? "" : "@" + v.name) + "__" + lang + suffix + ".png";
          std::filesystem::path out = options.outDir / file;
          if (cairo_surface_write_to_png(frame, out.string().c_str()) == CAIRO_STATUS_SUCCESS)
            result.images.push_back(out);
          // The contact sheet takes only the unnamed variant at the first scale, which yields at
          // most one cell per layout and language.
          if (v.name.empty() && scale == options.scales.front()) {
            // The extra reference keeps the picture alive after the window is gone, since the
            // contact sheet is drawn only when all loops have ended.
            cairo_surface_reference(frame);
            thumbs.push_back({Stem(layout) + " / " + lang, ui::ShareSurface(frame)});
          }
          w.Close(0);
          // Lets the loop finish pending work while the closed window still exists, before the
          // next one is created.
          loop.RunUntilIdle();
        }
      }
    }
  }

  // Contact sheet: one row per layout, one column per language.
  if (!thumbs.empty()) {
    const int cell = 200, label = 16;
    int columns = static_cast<int>(langTexts.size());
    // Rounds up: 7 thumbnails in 3 columns give (7 + 2) / 3 = 3 rows.
    int rows = static_cast<int>((thumbs.size() + columns - 1) / columns);
    ui::SurfacePtr sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns * cell, rows * (cell + label)));
    ui::CairoPtr cr(cairo_create(sheet.get()));
    cairo_set_source_rgb(cr.get(), 0.85, 0.85, 0.85);
    cairo_paint(cr.get());
    ui::FontTable fonts;
    fonts.Set(0, ui::FontSpec{"DejaVu Sans", 11}, true);
    for (size_t i = 0; i < thumbs.size(); ++i) {
      // Cells fill row by row, in the order the loops added them. With 3 columns, thumbnail 4
      // lands at x = 200, y = 216.
      int x = static_cast<int>(i % columns) * cell, y = static_cast<int>(i / columns) * (cell + label);
      cairo_surface_t* img = thumbs[i].image.get();
      double w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
      // The smaller ratio keeps the proportions and leaves a margin of 4 on each side. A picture
      // of 768x384 gets min(0.25, 0.5) = 0.25 and is drawn as 192x96.
      double scale = std::min((cell - 8) / w, (cell - 8) / h);
      // The save and restore pair confines the shift and scaling to the picture, so the label
      // below is drawn in sheet coordinates.
      cairo_save(cr.get());
      cairo_translate(cr.get(), x + 4, y + label + 4);
      cairo_scale(cr.get(), scale, scale);
      cairo_set_source_surface(cr.get(), img, 0, 0);
      // Has to follow the call that sets the source, because the filter belongs to the pattern
      // which that call creates.
      cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
      cairo_paint(cr.get());
      cairo_restore(cr.get());
      ui::TextStyle style;
      style.font = 0;
      style.ellipsis = true;
      ui::LayoutText(fonts, thumbs[i].label, style, ui::Rect{x + 4, y, x + cell - 4, y + label}).Draw(cr.get());
    }
    // Set only when there are thumbnails; otherwise the path in the result stays empty.
    result.contactSheet = options.outDir / "contact-sheet.png";
    cairo_surface_write_to_png(sheet.get(), result.contactSheet.string().c_str());
  }
  return result;
}

}  // namespace preview
