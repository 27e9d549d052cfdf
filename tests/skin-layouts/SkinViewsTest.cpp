// Renders the main window of the default skin in each language in the states the wizard
// goes through (the preview tool sees only the states a layout file can express), and
// runs the preview tool over the whole skin.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "ui/Container.h"
#include "ui/Control.h"
#include "ui/Host.h"
#include "ui/ImageCache.h"
#include "ui/MessageLoop.h"
#include "ui/Progress.h"
#include "ui/SkinParser.h"
#include "ui/SkinSource.h"
#include "ui/TabLayout.h"
#include "ui/Window.h"

namespace fs = std::filesystem;

namespace {

using Section = std::map<std::string, std::string>;

// The "install_page" texts of one language file.
Section InstallTexts(const ui::ISkinSource& source, const std::string& file) {
  // Stays empty when the file cannot be parsed or has no "install_page" container. The language
  // test asserts on that before it opens a window.
  Section texts;
  auto skin = ui::ParseSkinFile(source, file);
  if (!skin || !skin->root) return texts;
  auto* box = dynamic_cast<ui::Container*>(skin->root->FindControl("install_page"));
  for (size_t i = 0; box && i < box->Count(); ++i) texts[box->At(i)->Name()] = box->At(i)->Text();
  return texts;
}

// The template itself is the printf format, so it may hold at most one conversion, and that one
// must take a double. An empty template gives an empty string, and anything beyond 2047 bytes is
// cut.
std::string Format(const std::string& tmpl, double value) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, tmpl.c_str(), value);
  return buf;
}

// What the window does for a language: the licence of the language (with the panel height
// it sets), then every control named like an "install_page" text takes that text.
struct Language {
  // An empty licence leaves the window's licence text and panel height as the layout has them, and
  // licenceHeight is then not read.
  std::string file, licence;
  int licenceHeight;
};
// The height is fixed per licence because the texts differ in length: English gets 170 + 1370 =
// 1540, both Chinese ones 1265.
const Language kLanguages[] = {
    {"language_english.xml", "license_english", 170 + 1370},
    {"language_japanese.xml", "", 0},
    {"language_chinese.xml", "license_chinese", 170 + 1095},
    {"language_spanish.xml", "", 0},
    {"language_german.xml", "", 0},
    {"language_french.xml", "", 0},
    {"language_russian.xml", "", 0},
    {"language_portuguese.xml", "", 0},
    {"language_arabic.xml", "", 0},
    {"language_italiano.xml", "", 0},
    {"language_chinesetrad.xml", "license_chinesetrad", 170 + 1095},
    {"language_korean.xml", "", 0},
    {"language_nederland.xml", "", 0},
    {"language_indonesian.xml", "", 0},
    {"language_turkish.xml", "", 0},
    {"language_hindi.xml", "", 0},
    {"language_thai.xml", "", 0},
    {"language_malay.xml", "", 0},
    {"language_swedish.xml", "", 0},
    {"language_czech.xml", "", 0},
};

void ApplyLanguage(ui::Window& w, const Language& lang, const Section& texts) {
  // The window holds each licence in a control of its own. Its text is copied into the one control
  // that the panel shows.
  ui::Control* licence = lang.licence.empty() ? nullptr : w.FindControl(lang.licence);
  if (licence) {
    w.FindControl("license_text")->SetText(licence->Text());
    w.FindControl("license_text_layout")->SetFixedHeight(lang.licenceHeight);
  }
  for (const auto& [key, text] : texts)
    if (ui::Control* c = w.FindControl(key)) c->SetText(text);
  auto get = [&](const char* key) {
    auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  };
  // Has to come after the loop, which puts the raw template into this control. With "%.1f" the
  // sample value reads 1234.5. When texts is empty, the label is blanked.
  w.FindControl("space_free")->SetText(Format(get("space_free"), 1234.5));
  w.FindControl("install_file_path_edit")->SetText("/opt/Orvandeline/Quillmarch Notes");
}

// The states of the wizard, as the window's reactions leave the controls.
struct View {
  const char* name;
  // Runs after ApplyLanguage, so a state can replace a text the language has set, as the last two
  // do with "start_app".
  std::function<void(ui::Window&, const Section&)> enter;
};

std::string Text(const Section& s, const char* key) {
  auto it = s.find(key);
  return it == s.end() ? std::string() : it->second;
}

void ShowFailureControls(ui::Window& w, bool show) {
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"}) w.FindControl(name)->SetVisible(show);
}

// Each state is entered in a new window, so an entry sets what it needs and never undoes another.
const View kViews[] = {
    {"settings panel", [](ui::Window& w, const Section&) { w.Find<ui::TabLayout>("set_layout")->SelectItem(1); }},
    {"licence panel", [](ui::Window& w, const Section&) { w.Find<ui::TabLayout>("set_layout")->SelectItem(0); }},
    {"running page",
     [](ui::Window& w, const Section& s) {
       w.Resize(650, 360);
       w.Find<ui::TabLayout>("main_tablayout")->SelectItem(1);
       // The full value gives the label its longest number, three digits, which is the hardest
       // case for the fit.
       w.Find<ui::Progress>("install_progress")->SetValue(100);
       w.FindControl("install_label")->SetText(Format(Text(s, "install_label"), 100.0));
     }},
    {"failure view",
     [](ui::Window& w, const Section& s) {
       w.Resize(650, 360);
       // The failure and finished views share this page and background. They differ in the three
       // failure controls and in the text of "start_app".
       w.FindControl("backgroudlayout")->SetBkImage("skin/backgroud_complete.png");
       w.Find<ui::TabLayout>("page_layout")->SelectItem(1);
       ShowFailureControls(w, true);
       w.FindControl("start_app")->SetText(Text(s, "retry_btn"));
     }},
    {"finished view",
     [](ui::Window& w, const Section& s) {
       w.Resize(650, 360);
       w.FindControl("backgroudlayout")->SetBkImage("skin/backgroud_complete.png");
       w.Find<ui::TabLayout>("page_layout")->SelectItem(1);
       ShowFailureControls(w, false);
       w.FindControl("start_app")->SetText(Text(s, "start_app"));
     }},
};

// Everything wrong with what shows: missing images, missing glyphs, text that does not fit.
std::vector<std::string> Problems(ui::Window& w) {
  std::vector<std::string> problems;
  // The list of missing names belongs to the shared image cache, not to this window. The caller
  // therefore clears it before it creates the window and renders before it asks.
  for (const std::string& name : ui::ImageCache::Instance().MissingNames()) problems.push_back("missing image " + name);
  w.Root()->ForEach([&](ui::Control& c) {
    // Hidden controls and those without an area show no text, so a text that would not fit there
    // is no problem.
    if (!c.IsShown() || c.Pos().IsEmpty()) return;
    const ui::Control::TextCheck t = c.CheckText();
    if (!t.hasText) return;
    if (t.unknownGlyphs) problems.push_back(c.Name() + ": " + std::to_string(t.unknownGlyphs) + " missing glyphs");
    if (t.overflow)
      problems.push_back(c.Name() + ": text " + std::to_string(t.textWidth) + "x" + std::to_string(t.textHeight) +
                         " in " + std::to_string(t.boxWidth) + "x" + std::to_string(t.boxHeight));
  });
  return problems;
}

class SkinViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The headless host and the skin source are set once for the suite, before a test creates a
    // window. InstallTexts reads through source_ directly, while windows find their layouts
    // through the current source.
    ui::MessageLoop::Instance().SetHost(ui::CreateHeadlessHost());
    ui::MessageLoop::Instance().BindToCurrentThread();
    source_ = std::make_shared<ui::FolderSkinSource>(SKIN_SOURCE_DIR);
    ui::SetCurrentSkinSource(source_);
  }
  static void TearDownTestSuite() { ui::SetCurrentSkinSource(nullptr); }
  static inline std::shared_ptr<ui::FolderSkinSource> source_;
};

}  // namespace

TEST_F(SkinViews, EveryLanguageFitsEveryStateOfTheMainWindow) {
  for (const Language& lang : kLanguages) {
    const Section texts = InstallTexts(*source_, "language/" + lang.file);
    // Without this, a language file that failed to load would blank the few texts set by hand and
    // leave the layout's own in place, and the views could still pass.
    ASSERT_FALSE(texts.empty()) << lang.file;
    // 20 languages in 5 states make 100 windows. Problems are added as failures without stopping,
    // so one run reports them all.
    for (const View& view : kViews) {
      ui::ImageCache::Instance().ClearMissing();
      ui::Window w;
      ASSERT_TRUE(w.Create("InstallMainWnd.xml"));
      ApplyLanguage(w, lang, texts);
      view.enter(w, texts);
      w.Show();
      ASSERT_NE(w.Render(), nullptr);
      for (const std::string& p : Problems(w)) ADD_FAILURE() << lang.file << ", " << view.name << ": " << p;
      w.Close(0);
      // Runs what closing left in the queue while the window object still exists, so that nothing
      // carries over into the next round.
      ui::MessageLoop::Instance().RunUntilIdle();
    }
  }
}

// The licence line and the settings link share one row: in every language the line
// leaves room before the link, enough for a desktop whose font for the script is
// somewhat wider than the build machine's (a tenth of the line's box).
TEST_F(SkinViews, LicenceLineLeavesRoomBeforeTheSettingsLinkInEveryLanguage) {
  for (const Language& lang : kLanguages) {
    const Section texts = InstallTexts(*source_, "language/" + lang.file);
    ui::Window w;
    ASSERT_TRUE(w.Create("InstallMainWnd.xml"));
    ApplyLanguage(w, lang, texts);
    w.Show();
    ASSERT_NE(w.Render(), nullptr);
    ui::Control* line = w.FindControl("license_link");
    ui::Control* link = w.FindControl("install_setting");
    ASSERT_TRUE(line && link);
    const ui::Control::TextCheck l = line->CheckText(), s = link->CheckText();
    // The line starts at its box's start, the link ends at its box's end (mirrored right to left).
    const bool rtl = line->Pos().left > link->Pos().left;
    const int lineEnd = rtl ? line->Pos().right - l.textWidth : line->Pos().left + l.textWidth;
    const int linkStart = rtl ? link->Pos().left + s.textWidth : link->Pos().right - s.textWidth;
    const int gap = rtl ? lineEnd - linkStart : linkStart - lineEnd;
    EXPECT_GE(gap, l.boxWidth / 10) << lang.file << ": line " << l.textWidth << " of " << l.boxWidth << ", link "
                                    << s.textWidth << " of " << s.boxWidth << ", gap " << gap;
    w.Close(0);
    ui::MessageLoop::Instance().RunUntilIdle();
  }
}

TEST_F(SkinViews, LicencePanelShowsTheWholeAgreementAtTheHeightTheWindowSets) {
  for (const Language& lang : kLanguages) {
    if (lang.licence.empty()) continue;
    ui::Window w;
    ASSERT_TRUE(w.Create("InstallMainWnd.xml"));
    // No other texts are passed, so the outcome depends on the licence and its panel height alone.
    ApplyLanguage(w, lang, {});
    w.Find<ui::TabLayout>("set_layout")->SelectItem(0);
    w.Show();
    w.Render();
    const ui::Control::TextCheck t = w.FindControl("license_text")->CheckText();
    EXPECT_TRUE(t.hasText) << lang.licence;
    // Compares heights only. A licence that grows needs a larger licenceHeight in kLanguages, or
    // its end is lost.
    EXPECT_LE(t.textHeight, t.boxHeight) << lang.licence << " is cut off";
    w.Close(0);
    ui::MessageLoop::Instance().RunUntilIdle();
  }
}

namespace {
// The preview tool's exit status on SKIN (with the extra options), its report in `report`.
int RunPreview(const fs::path& skin, const fs::path& out, const std::string& options, std::string& report) {
  const std::string cmd = "'" + std::string(SKIN_PREVIEW_TOOL) + "' " + options + " '" + skin.string() + "' '" +
                          out.string() + "' >'" + (out.parent_path() / "report.txt").string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  report = testing_support::ReadWholeFile(out.parent_path() / "report.txt");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

// Also with only the minimal fonts (DejaVu Sans): the languages of the scripts those
// fonts cover show every glyph; the others are reported, as needing fonts of their own.
TEST(SkinPreview, FindsNoErrorInAnyLayoutOrLanguage) {
  testing_support::TempDir out;
  std::string report;
  EXPECT_EQ(RunPreview(SKIN_SOURCE_DIR, out / "preview", "", report), 0) << report;
  EXPECT_TRUE(fs::exists(out / "preview" / "contact-sheet.png"));
  for (const char* line : {"minimal fonts (DejaVu Sans): language_english: 0 missing glyphs\n",
                           "minimal fonts (DejaVu Sans): language_arabic: 0 missing glyphs\n",
                           "minimal fonts (DejaVu Sans): language_russian: 0 missing glyphs\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  EXPECT_NE(report.find("language_thai: "), std::string::npos) << report;
  EXPECT_NE(report.find("(its script needs a font of its own)"), std::string::npos) << report;
}

// A character the minimal fonts lack in a language they cover (a full-width comma in an
// English text shows on a machine with CJK fonts, as a box on a DejaVu-only desktop) is
// an error, named by the language.
TEST(SkinPreview, GlyphTheMinimalFontsLackIsAnErrorOfItsLanguage) {
  testing_support::TempDir dir;
  fs::copy(SKIN_SOURCE_DIR, dir / "skin", fs::copy_options::recursive);
  const fs::path english = dir / "skin" / "language" / "language_english.xml";
  std::string text = testing_support::ReadWholeFile(english);
  const std::string button = "name=\"install_btn\" text=\"Install";
  const size_t at = text.find(button);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + button.size(), "\xEF\xBC\x8C now");  // U+FF0C
  { std::ofstream(english, std::ios::binary | std::ios::trunc) << text; }
  std::string report;
  EXPECT_EQ(RunPreview(dir / "skin", dir / "preview", "--no-variants", report), 1) << report;
  EXPECT_NE(report.find("[language_english]: missing glyphs: 1 in 'install_btn' (with DejaVu Sans only)"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("minimal fonts (DejaVu Sans): language_english: 0 missing glyphs"), std::string::npos);
  EXPECT_NE(report.find("minimal fonts (DejaVu Sans): language_german: 0 missing glyphs"), std::string::npos);
}

// The language list names each language in its own script; the skin carries the few
// glyphs of those names that DejaVu Sans lacks. Without them the names are boxes on a
// desktop with DejaVu Sans alone, in every language's window.
TEST(SkinPreview, LanguageListShowsEveryNativeNameWithTheSkinsFonts) {
  testing_support::TempDir dir;
  fs::copy(SKIN_SOURCE_DIR, dir / "skin", fs::copy_options::recursive);
  fs::remove_all(dir / "skin" / "fonts");
  std::string report;
  EXPECT_EQ(RunPreview(dir / "skin", dir / "preview", "", report), 1) << report;
  for (const char* name : {"日本語", "简体中文", "繁體中文", "한국어", "हिंदी", "ภาษาไทย"})
    EXPECT_NE(report.find(std::string("in 'language_combox' entry ' ") + name + "' (with DejaVu Sans only)"),
              std::string::npos)
        << name << "\n"
        << report;
  EXPECT_NE(report.find("InstallMainWnd.xml [language_german]: missing glyphs: "), std::string::npos) << report;
  EXPECT_EQ(report.find("entry ' Deutsch'"), std::string::npos);
}
