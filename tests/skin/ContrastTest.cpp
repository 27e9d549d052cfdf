// The shipped skin can be read and used with the keyboard by people with low vision:
// every text against what is drawn behind it reaches a contrast of 4.5:1 (3:1 for large
// text), every control the keyboard reaches shows a focus ring that stands out from its
// surroundings (3:1), and what shows a control and its state (the title-bar glyphs, the
// check box, the field borders, the progress fill on its track) stands out from the
// colour around it (3:1). Windows are drawn headless from the checkout's skin with the
// English texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SkinTextChecks.h"
#include "SkinWindows.h"
#include "ui/CairoHandles.h"
#include "ui/CheckBox.h"
#include "ui/MessageLoop.h"
#include "ui/Progress.h"
#include "ui/SkinSource.h"
#include "ui/TabLayout.h"
#include "ui/Text.h"
#include "ui/TextControl.h"
#include "ui/Window.h"

using namespace skincheck;

namespace {

// Components run from 0 to 1, as the luminance formula expects.
struct Rgb {
  double r, g, b;
};

double Channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double Luminance(const Rgb& c) { return 0.2126 * Channel(c.r) + 0.7152 * Channel(c.g) + 0.0722 * Channel(c.b); }
// The lighter colour is always on top of the fraction, so the arguments may come in either order.
// Black and white give 1.05 / 0.05 = 21, equal colours give 1.
double Contrast(const Rgb& a, const Rgb& b) {
  double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// A colour of the skin (its alpha laid over `under`).
Rgb Over(ui::Color c, const Rgb& under) {
  // Plain alpha blending: white with alpha 0x80 over black gives 128 / 255, about 0.5, in each
  // channel.
  double a = ((c.argb >> 24) & 0xff) / 255.0;
  auto ch = [&](int shift, double u) { return ((c.argb >> shift) & 0xff) / 255.0 * a + u * (1 - a); };
  return Rgb{ch(16, under.r), ch(8, under.g), ch(0, under.b)};
}

// The window's frame as colours (premultiplied ARGB, opaque where the skin paints).
struct Frame {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  Rgb At(int x, int y) const {
    uint32_t p = px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    return Rgb{((p >> 16) & 0xff) / 255.0, ((p >> 8) & 0xff) / 255.0, (p & 0xff) / 255.0};
  }
  // Both frames must have the same size, because the index is worked out from this one's width.
  bool Same(const Frame& o, int x, int y) const {
    size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
    return px[i] == o.px[i];
  }
};
Frame Grab(ui::Window& w) {
  // Invalidating first makes the window draw again, so a change made just before is in the
  // picture. The pixels are copied, which lets two grabs be compared later.
  w.Invalidate();
  cairo_surface_t* s = w.Render();
  Frame f;
  f.w = cairo_image_surface_get_width(s);
  f.h = cairo_image_surface_get_height(s);
  // The stride counts bytes and may exceed 4 * w, so rows are found through it. The copy in px has
  // no padding.
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) f.px.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
  return f;
}

class SkinContrastTest : public ::testing::Test, protected SkinWindows {
 protected:
  void SetUp() override {
    OpenSkin();
    LanguageFile file = LoadLanguageFile(LanguagePath("english"));
    ASSERT_TRUE(file.loaded) << file.error;
    for (const auto& section : file.sections)
      for (const auto& [key, text] : section.second) texts_[section.first][key] = text;
  }
  void TearDown() override { CloseSkin(); }

  // Each shown, enabled text: its colours (the control's and those of its markup)
  // against the mean of what lies under its glyphs when the text is not drawn.
  void ExpectTextsReadable(ui::Window& w, const std::string& view) {
    // Glyph shapes are never asked for. Each text is emptied in turn and the window drawn again:
    // the pixels that differ are those its glyphs covered, and the second frame shows what lies
    // beneath.
    Frame with = Grab(w);
    std::vector<ui::TextControl*> texts;
    w.Root()->ForEach([&](ui::Control& c) {
      auto* t = dynamic_cast<ui::TextControl*>(&c);
      if (t && t->IsShown() && t->IsEnabled() && !ui::PlainText(t->Text()).text.empty()) texts.push_back(t);
    });
    for (ui::TextControl* t : texts) {
      std::string text = t->Text();
      t->SetText("");
      Frame without = Grab(w);
      // Put back before the next control is tried, so that "with" stays a true picture for all of
      // them.
      t->SetText(text);
      ui::Rect box = t->Pos();
      double r = 0, g = 0, b = 0;
      int n = 0;
      for (int y = std::max(0, box.top); y < std::min(with.h, box.bottom); ++y)
        for (int x = std::max(0, box.left); x < std::min(with.w, box.right); ++x)
          if (!with.Same(without, x, y)) {
            Rgb p = without.At(x, y);
            r += p.r, g += p.g, b += p.b, ++n;
          }
      if (n == 0) continue;  // scrolled out of sight
      Rgb bg{r / n, g / n, b / n};
      // Every colour is held against the same mean background, so a coloured word in the markup
      // must pass on its own.
      std::vector<ui::Color> colours{t->ShownTextColor()};
      if (t->IsMarkup())
        for (const ui::TextSpan& s : ui::ParseMarkup(text).spans)
          if (s.kind == ui::TextSpan::COLOR) colours.push_back(s.color);
      // Large text (18 pt, or 14 pt bold) may have 3:1; the skin's fonts are in pixels.
      const ui::FontSpec& font = w.Fonts().Get(t->Font());
      // At 96 dpi, 18 pt is 24 pixels and 14 pt is 18.7, rounded up to 19.
      bool large = font.size >= 24 || (font.bold && font.size >= 19);
      for (ui::Color c : colours) {
        double ratio = Contrast(Over(c, bg), bg);
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%06X", c.argb & 0xffffff);
        EXPECT_GE(ratio, large ? 3.0 : 4.5) << view << ": " << t->Name() << " in " << hex << " over (" << bg.r * 255
                                            << "," << bg.g * 255 << "," << bg.b * 255 << "): \"" << text << "\"";
      }
    }
  }

  // Tab through the window: each control that takes the focus shows a ring around it
  // whose colour stands out from what is drawn there without the focus (3:1).
  void ExpectFocusVisible(ui::Window& w, const std::string& view, int expectStops) {
    // Starting without focus makes the first Tab land on the first stop. The loop ends when that
    // control comes round again, and the limit of 40 ends a tab order that never returns to it.
    w.SetFocus(nullptr);
    std::vector<ui::Control*> seen;
    for (int i = 0; i < 40; ++i) {
      w.PressKey(ui::KEY_TAB);
      ui::Control* f = w.Focused();
      if (!f || (!seen.empty() && f == seen.front())) break;
      seen.push_back(f);
      ASSERT_TRUE(w.ShowsFocusRing()) << view << ": " << f->Name();
      Frame with = Grab(w);
      w.SetFocus(nullptr);
      Frame without = Grab(w);
      // Tab moves on from the focused control, so the focus must be back before the next press.
      w.SetFocus(f);
      ui::Rect box = f->FocusBox();
      double best = 1;
      int changed = 0;
      for (int y = std::max(0, box.top - 4); y < std::min(with.h, box.bottom + 4); ++y)
        for (int x = std::max(0, box.left - 4); x < std::min(with.w, box.right + 4); ++x) {
          // Pixels in the box widened by one do not count, so a control that only changes its own
          // face shows no ring. With box.left = 100, columns 96 to 98 count on the left side.
          bool inside = x >= box.left - 1 && x < box.right + 1 && y >= box.top - 1 && y < box.bottom + 1;
          if (inside || with.Same(without, x, y)) continue;
          ++changed;
          best = std::max(best, Contrast(with.At(x, y), without.At(x, y)));
        }
      // The limit is the length of the box's outline: a box of 100 x 30 needs more than 260
      // changed pixels, about a line one pixel wide all round.
      EXPECT_GT(changed, 2 * (box.Width() + box.Height())) << view << ": no ring drawn around " << f->Name();
      // The strongest pixel decides, so the soft edges of a ring do not count against it.
      EXPECT_GE(best, 3.0) << view << ": the ring around " << f->Name() << " hardly shows";
    }
    // A lower limit, which also fails a window where Tab reaches nothing and the loop had nothing
    // to check.
    EXPECT_GE(static_cast<int>(seen.size()), expectStops) << view;
  }

  void ApplyTexts(ui::Window& w, const std::string& section) {
    // A key without a control is passed over, and an unknown section sets nothing.
    for (const auto& [key, text] : texts_[section])
      if (ui::Control* c = w.FindControl(key)) c->SetText(text);
  }

  std::map<std::string, std::map<std::string, std::string>> texts_;
};

// One window passes through all the views, and each step builds on the state the last one left. A
// view moved elsewhere must set its own size, tab and visible controls.
TEST_F(SkinContrastTest, MainWindowViews) {
  ui::Window w;
  ASSERT_TRUE(w.Create("InstallMainWnd.xml"));
  w.Show();
  ApplyTexts(w, "install_page");
  // Replaces the raw template that ApplyTexts has just put there with a line as the user would see
  // it.
  if (ui::Control* c = w.FindControl("install_label")) c->SetText("Installing, please wait... 42% completed.");
  auto* mainTab = w.Find<ui::TabLayout>("main_tablayout");
  auto* page = w.Find<ui::TabLayout>("page_layout");
  auto* panel = w.Find<ui::TabLayout>("set_layout");
  ASSERT_TRUE(mainTab && page && panel);
  if (ui::Control* c = w.FindControl("license_text")) c->SetText(w.FindControl("license_english")->Text());

  ExpectTextsReadable(w, "setup page");
  ExpectFocusVisible(w, "setup page", 5);
  w.Resize(650, 560);
  panel->SelectItem(1);
  ExpectTextsReadable(w, "settings panel");
  ExpectFocusVisible(w, "settings panel", 8);
  panel->SelectItem(0);
  ExpectTextsReadable(w, "licence panel");
  w.Resize(650, 360);
  mainTab->SelectItem(1);
  // The texts go in unformatted, with markers such as "$done" still in them. That is enough here,
  // as colours are measured and not wording.
  for (const auto& [key, text] : texts_["running_page"]) {
    w.FindControl("install_detail")->SetText(text);
    ExpectTextsReadable(w, "running page, " + key);
  }
  ExpectFocusVisible(w, "running page", 1);
  mainTab->SelectItem(0);
  page->SelectItem(1);
  if (ui::Control* c = w.FindControl("text_startshortcut")) {
    c->SetText(texts_["message_page"]["ClickShortcutToLaunchText"]);
    c->SetVisible(true);
  }
  ExpectTextsReadable(w, "finished view");
  // The failure view uses the page of the finished view, so its controls are shown and the
  // shortcut hint is hidden before measuring.
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"})
    if (ui::Control* c = w.FindControl(name)) c->SetVisible(true);
  if (ui::Control* c = w.FindControl("text_startshortcut")) c->SetVisible(false);
  w.FindControl("start_app")->SetText(texts_["install_page"]["retry_btn"]);
  ExpectTextsReadable(w, "failure view");
  ExpectFocusVisible(w, "failure view", 2);
  w.Close();
}

// The strongest contrast between what is drawn in `box` and the colour most of it (and
// the margin around it) has: a glyph or border against its ground.
double MarkAgainstGround(const Frame& f, const ui::Rect& box, int margin) {
  std::map<uint32_t, int> counts;
  std::vector<uint32_t> seen;
  for (int y = std::max(0, box.top - margin); y < std::min(f.h, box.bottom + margin); ++y)
    for (int x = std::max(0, box.left - margin); x < std::min(f.w, box.right + margin); ++x) {
      uint32_t p = f.px[static_cast<size_t>(y) * static_cast<size_t>(f.w) + static_cast<size_t>(x)];
      ++counts[p];
      seen.push_back(p);
    }
  if (counts.empty()) return 0;
  uint32_t ground =
      std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  auto rgb = [](uint32_t p) { return Rgb{((p >> 16) & 0xff) / 255.0, ((p >> 8) & 0xff) / 255.0, (p & 0xff) / 255.0}; };
  double best = 1;
  for (uint32_t p : seen) best = std::max(best, Contrast(rgb(p), rgb(ground)));
  return best;
}

TEST_F(SkinContrastTest, ControlsAndTheirStatesStandOut) {
  ui::Window w;
  ASSERT_TRUE(w.Create("InstallMainWnd.xml"));
  w.Show();
  ApplyTexts(w, "install_page");
  w.Resize(650, 560);
  auto* panel = w.Find<ui::TabLayout>("set_layout");
  auto* mainTab = w.Find<ui::TabLayout>("main_tablayout");
  ASSERT_TRUE(panel && mainTab);
  panel->SelectItem(1);
  auto* check = w.Find<ui::CheckBox>("license_checkbox");
  ASSERT_TRUE(check);
  struct Case {
    const char* what;
    const char* control;
    std::function<void()> state;
    int margin;
  };
  auto hover = [&](const char* name) {
    return [&w, name] {
      const ui::Rect& r = w.FindControl(name)->Pos();
      w.MoveMouse(ui::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    };
  };
  auto away = [&] { w.MoveMouse(ui::Point{1, 300}); };
  const Case cases[] = {
      {"minimise glyph", "minbtn", away, 0},
      {"minimise glyph under the pointer", "minbtn", hover("minbtn"), 0},
      {"close glyph", "closebtn", away, 0},
      {"close glyph under the pointer", "closebtn", hover("closebtn"), 0},
      {"unticked check box", "license_checkbox",
       [&] {
         check->SetCheck(false, false);
         away();
       },
       2},
      {"unticked check box under the pointer", "license_checkbox", [&] { hover("license_checkbox")(); }, 2},
      {"ticked check box", "license_checkbox",
       [&] {
         check->SetCheck(true, false);
         away();
       },
       2},
      {"install path border", "install_file_path_edit", away, 2},
      {"language list border", "language_combox", away, 2},
  };
  for (const Case& c : cases) {
    c.state();
    Frame f = Grab(w);
    EXPECT_GE(MarkAgainstGround(f, w.FindControl(c.control)->Pos(), c.margin), 3.0) << c.what;
  }
  // The progress: the fill against the track, from the fill's light start to its end.
  w.Resize(650, 360);
  mainTab->SelectItem(1);
  auto* bar = w.Find<ui::Progress>("install_progress");
  ASSERT_TRUE(bar);
  bar->SetValue(50);
  Frame f = Grab(w);
  const ui::Rect& r = bar->Pos();
  const int y = (r.top + r.bottom) / 2, middle = (r.left + r.right) / 2;
  const Rgb track = f.At(r.right - 8, y);
  for (int x : {r.left + 4, (r.left + middle) / 2, middle - 4})
    EXPECT_GE(Contrast(f.At(x, y), track), 3.0) << "progress fill at " << x << " against its track";
  w.Close();
  // The fields of the login box.
  ui::Window login;
  ASSERT_TRUE(login.Create("ProxyLogin.xml"));
  login.Show();
  login.Root()->ForEach([&](ui::Control& c) {
    if (c.Kind() == "Edit") EXPECT_GE(MarkAgainstGround(Grab(login), c.Pos(), 2), 3.0) << "login box " << c.Name();
  });
  login.Close();
  ui::MessageLoop::Instance().RunUntilIdle();
}

TEST_F(SkinContrastTest, MessageBoxes) {
  for (const char* layout : {"MessageBox.xml", "MessageBox_down.xml"}) {
    ui::Window w;
    ASSERT_TRUE(w.Create(layout));
    w.Show();
    w.FindControl("msg_describe")->SetText(texts_["message_page"]["AgreeDesText"]);
    w.FindControl("btn_yes")->SetText(texts_["message_page"]["AgreeInstallText"]);
    w.FindControl("btn_no")->SetText(texts_["message_page"]["NotAgreeText"]);
    ExpectTextsReadable(w, layout);
    // At least three stops are expected in either layout.
    ExpectFocusVisible(w, layout, 3);
    w.Close();
    ui::MessageLoop::Instance().RunUntilIdle();
  }
}

}  // namespace
