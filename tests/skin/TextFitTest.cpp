// Every text of every language fits the control the window puts it in, drawn by
// the window toolkit with the fonts of the deps script, and each licence fits the
// panel height the window gives it.
#include "SkinTextChecks.h"
#include "SkinWindows.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "Common/ProgressDetail.h"
#include "config/NumberText.h"
#include "ui/MessageLoop.h"
#include "ui/SkinSource.h"
#include "ui/TabLayout.h"
#include "ui/Window.h"

using namespace skincheck;

namespace {

// The licences the skin carries and the panel height the window gives each (170 plus
// the language's height).
struct Licence {
  const char* control;
  int height;
};
const Licence LICENCES[] = {
    {"license_english", 170 + 1370}, {"license_chinese", 170 + 1095}, {"license_chinesetrad", 170 + 1095}};

// Message boxes as the window fills them: description, first and second button.
struct Box {
  int kind;
  const char *describe, *yes, *no;
};
const Box BOXES[] = {
    {0, "ReplaceDesText", "ReplaceText", "CancelText"},
    {2, "CancelDesText", "YesText", "NoText"},
    {3, "AppExistDesText", "OkButtonText", nullptr},
    {4, "PathErrorDesText", "OkButtonText", nullptr},
    {6, "InstallRunTimeOutDesText", "ConfirmText", nullptr},
    {7, "MD5FailDesText", "ConfirmText", nullptr},
    {8, "UrlFailDexText", "ConfirmText", nullptr},
    {9, "InternetFailDesText", "ConfirmText", nullptr},
    {10, "InternetTimeoutDesText", "ConfirmText", nullptr},
    {11, "NoEnoughSpaceDesText", "OkButtonText", nullptr},
    {12, "ClickShortcutToLaunchText", "ConfirmText", nullptr},
    {13, "NotSupportSystemDesText", "OkButtonText", nullptr},
    {14, "AgreeDesText", "AgreeInstallText", "NotAgreeText"},
};

class TextFitTest : public ::testing::TestWithParam<const char*>, protected SkinWindows {
 protected:
  void SetUp() override {
    OpenSkin();
    file_ = LoadLanguageFile(LanguagePath(GetParam()));
    ASSERT_TRUE(file_.loaded) << file_.error;
    for (const auto& section : file_.sections)
      for (const auto& [key, text] : section.second) texts_[section.first][key] = text;
  }
  void TearDown() override { CloseSkin(); }
  // Every shown control with text must fit its box and find a glyph for every character.
  void ExpectAllFit(ui::Window& w, const std::string& view) {
    w.Render();
    w.Root()->ForEach([&](ui::Control& c) {
      if (!c.IsShown()) return;
      auto check = c.CheckText();
      if (!check.hasText) return;
      EXPECT_FALSE(check.overflow) << view << " " << c.Name() << ": text " << check.textWidth << "x" << check.textHeight
                                   << " in " << check.boxWidth << "x" << check.boxHeight << ": " << c.Text();
      EXPECT_EQ(check.unknownGlyphs, 0) << view << " " << c.Name() << ": " << c.Text();
    });
  }
  LanguageFile file_;
  std::map<std::string, std::map<std::string, std::string>> texts_;
};

TEST_P(TextFitTest, MainWindowTextsFitEveryView) {
  ui::Window w;
  ASSERT_TRUE(w.Create("InstallMainWnd.xml"));
  w.Show();
  for (const auto& [key, text] : texts_["install_page"]) {
    ui::Control* c = w.FindControl(key);
    if (!c) continue;
    char separator = DecimalSeparatorOf(LanguageIndex(GetParam()));
    if (key == "install_label") c->SetText(FormatNumberTemplate(text, 100.0, separator));
    else if (key == "space_free") c->SetText(FormatNumberTemplate(text, 1234.5, separator));
    else c->SetText(text);
  }
  auto* mainTab = w.Find<ui::TabLayout>("main_tablayout");
  auto* page = w.Find<ui::TabLayout>("page_layout");
  auto* panel = w.Find<ui::TabLayout>("set_layout");
  ASSERT_TRUE(mainTab && page && panel);

  w.Resize(650, 560);
  panel->SelectItem(1);
  ExpectAllFit(w, "settings panel");
  w.Resize(650, 360);
  mainTab->SelectItem(1);
  ExpectAllFit(w, "running page");
  // The second line with each step, the download's with the widest figures it shows.
  if (ui::Control* detail = w.FindControl("install_detail")) {
    for (const auto& [key, text] : texts_["running_page"]) {
      detail->SetText(
          FillVerifyFigures(FillDownloadFigures(text, "888 MB", "1.25 GB", "88.8 MB", "10:02:03"), 999, 1000, '.'));
      ExpectAllFit(w, "running page, " + key);
    }
  }
  mainTab->SelectItem(0);
  page->SelectItem(1);
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"})
    if (ui::Control* c = w.FindControl(name)) c->SetVisible(true);
  if (ui::Control* start = w.FindControl("start_app")) start->SetText(texts_["install_page"]["retry_btn"]);
  ExpectAllFit(w, "failure view");
  // Each reason the view may give, the status with the most digits it can have.
  ui::Control* detail = w.FindControl("text_fail_detail");
  ASSERT_TRUE(detail);
  for (auto [key, text] : texts_["failure_detail"]) {
    if (const size_t at = text.find("$status"); at != std::string::npos) text.replace(at, 7, "503");
    detail->SetText(text);
    ExpectAllFit(w, "failure view, " + key);
  }
  w.Close();
}

TEST_P(TextFitTest, MessageBoxTextsFit) {
  for (const auto& box : BOXES) {
    ui::Window w;
    ASSERT_TRUE(w.Create("MessageBox.xml"));
    w.Show();
    w.FindControl("msg_describe")->SetText(texts_["message_page"][box.describe]);
    w.FindControl("btn_yes")->SetText(texts_["message_page"][box.yes]);
    if (box.no) w.FindControl("btn_no")->SetText(texts_["message_page"][box.no]);
    else w.FindControl("btn_no")->SetVisible(false);
    ExpectAllFit(w, "message box " + std::to_string(box.kind));
    w.Close();
    ui::MessageLoop::Instance().RunUntilIdle();
  }
}

// The proxy's login box as the window fills it, the refused-login line shown, with a
// long proxy address where the text has %s.
TEST_P(TextFitTest, ProxyLoginBoxTextsFit) {
  ui::Window w;
  ASSERT_TRUE(w.Create("ProxyLogin.xml"));
  w.Show();
  auto& t = texts_["proxy_login"];
  std::string describe = t["describe"];
  if (const size_t at = describe.find("%s"); at != std::string::npos)
    describe.replace(at, 2, "http://proxy.example.corp:3128");
  const std::pair<const char*, std::string> fills[] = {
      {"login_title", t["title"]},    {"login_describe", describe},           {"login_wrong", t["wrong"]},
      {"login_user_text", t["user"]}, {"login_password_text", t["password"]}, {"btn_yes", t["ok"]},
      {"btn_no", t["cancel"]},
  };
  for (const auto& [name, text] : fills) {
    ui::Control* c = w.FindControl(name);
    ASSERT_TRUE(c) << name;
    c->SetText(text);
  }
  w.FindControl("login_wrong")->SetVisible(true);
  ExpectAllFit(w, "proxy login box");
  w.Close();
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, TextFitTest, ::testing::ValuesIn(LANGUAGE_NAMES),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

class LicenceFitTest : public ::testing::TestWithParam<Licence>, protected SkinWindows {
 protected:
  void SetUp() override { OpenSkin(); }
  void TearDown() override { CloseSkin(); }
};

TEST_P(LicenceFitTest, FillsItsPanelWithoutOverflow) {
  ui::Window w;
  ASSERT_TRUE(w.Create("InstallMainWnd.xml"));
  w.Show();
  ui::Control* licence = w.FindControl(GetParam().control);
  ui::Control* text = w.FindControl("license_text");
  ui::Control* layout = w.FindControl("license_text_layout");
  ASSERT_TRUE(licence && text && layout);
  text->SetText(licence->Text());
  layout->SetFixedHeight(GetParam().height);
  w.Resize(650, 560);
  w.Find<ui::TabLayout>("set_layout")->SelectItem(0);
  w.Render();
  auto check = text->CheckText();
  ASSERT_TRUE(check.hasText);
  EXPECT_FALSE(check.overflow) << check.textWidth << "x" << check.textHeight << " in " << check.boxWidth << "x"
                               << check.boxHeight;
  EXPECT_EQ(check.unknownGlyphs, 0);
  // A short text would leave the reader scrolling through an empty tail.
  EXPECT_GT(check.textHeight, check.boxHeight * 3 / 4);
  w.Close();
}

INSTANTIATE_TEST_SUITE_P(ShippedLicences, LicenceFitTest, ::testing::ValuesIn(LICENCES),
                         [](const ::testing::TestParamInfo<Licence>& info) { return std::string(info.param.control); });

}  // namespace
