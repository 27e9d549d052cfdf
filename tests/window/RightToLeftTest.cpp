// Arabic lays the wizard out right to left: every control's box is the left-to-right
// box mirrored about the window's centre line, the bar fills from the right, the
// failure footer's icon stays beside its text, and the pictures are not flipped.
#include <gtest/gtest.h>

#include <cairo.h>

#include <map>

#include "Common/MessageBoxWnd.h"
#include "WindowFixture.h"
#include "config/Language.h"
#include "ui/MessageLoop.h"

namespace window_test {
namespace {

constexpr int WIDTH = 650;

// The boxes of the named controls on each view, in the window's current language.
std::map<std::string, ui::Rect> Boxes(ui::Window& w, const std::vector<std::string>& names) {
  std::map<std::string, ui::Rect> out;
  w.Render();
  for (const auto& name : names)
    if (ui::Control* c = w.FindControl(name); c && c->IsShown()) out[name] = c->Pos();
  return out;
}

uint32_t Pixel(ui::Window& w, ui::Point p) {
  cairo_surface_t* frame = w.Render();
  const unsigned char* data = cairo_image_surface_get_data(frame);
  return *reinterpret_cast<const uint32_t*>(data + p.y * cairo_image_surface_get_stride(frame) + p.x * 4);
}

class RightToLeftTest : public WindowFixture {
 protected:
  void Choose(int index) {
    ASSERT_TRUE(window_->ChooseComboItem("language_combox", static_cast<size_t>(index)));
    Pump();
  }
};

TEST_F(RightToLeftTest, ArabicMirrorsEveryViewOfTheWizard) {
  Open();
  const std::vector<std::string> setup = {"minbtn",
                                          "closebtn",
                                          "install_btn",
                                          "license_checkbox",
                                          "license_link",
                                          "install_setting",
                                          "language_combox",
                                          "install_file_path_edit",
                                          "browser_btn",
                                          "select_language_text",
                                          "install_path_text",
                                          "text_product_name"};
  window_->ClickControl("install_setting");
  Pump();
  const auto english = Boxes(*window_, setup);
  Choose(language::ARABIC);
  EXPECT_TRUE(window_->IsRightToLeft());
  const auto arabic = Boxes(*window_, setup);
  ASSERT_EQ(english.size(), setup.size());
  // control, left-to-right box, right-to-left box: same row, mirrored columns.
  for (const auto& [name, ltr] : english) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(arabic.count(name));
    const ui::Rect& rtl = arabic.at(name);
    EXPECT_EQ(WIDTH - ltr.right, rtl.left);
    EXPECT_EQ(WIDTH - ltr.left, rtl.right);
    EXPECT_EQ(ltr.top, rtl.top);
    EXPECT_EQ(ltr.bottom, rtl.bottom);
  }
  // The check box sits at the right, its text to its left.
  EXPECT_GT(arabic.at("license_checkbox").left, arabic.at("license_link").right - 1);

  // Back to a left-to-right language: the boxes come back.
  Choose(language::ENGLISH);
  EXPECT_FALSE(window_->IsRightToLeft());
  EXPECT_EQ(english.at("license_checkbox"), Boxes(*window_, setup).at("license_checkbox"));
}

TEST_F(RightToLeftTest, BarFillsFromTheRightAndTheFooterIconStaysBesideItsText) {
  auto progressEnds = [&](int language) {
    setenv("LC_ALL", language == language::ARABIC ? "ar_EG.UTF-8" : "en_US.UTF-8", 1);
    Open();
    EXPECT_EQ(language, window_->LanguageIndex());
    window_->ClickControl("install_btn");
    Pump();
    window_->SetInstallProgress(40);
    Pump();
    const ui::Rect bar = Control("install_progress")->Pos();
    std::pair<uint32_t, uint32_t> ends{Pixel(*window_, {bar.left + 3, bar.top + bar.Height() / 2}),
                                       Pixel(*window_, {bar.right - 3, bar.top + bar.Height() / 2})};
    // The failure view's footer.
    window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 9);
    Pump();
    const auto footer = Boxes(*window_, {"img_warning", "text_fail_advice", "start_app", "text_fail_retry"});
    EXPECT_EQ(4u, footer.size());
    window_.reset();
    Pump();
    return std::make_pair(ends, footer);
  };
  const auto [ltrEnds, ltrFooter] = progressEnds(language::ENGLISH);
  const auto [rtlEnds, rtlFooter] = progressEnds(language::ARABIC);
  EXPECT_NE(ltrEnds.first, ltrEnds.second) << "the bar shows no fill at 40%";
  // The filled end and the empty end change sides.
  EXPECT_EQ(ltrEnds.first, rtlEnds.second);
  EXPECT_EQ(ltrEnds.second, rtlEnds.first);
  for (const auto& [name, ltr] : ltrFooter) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WIDTH - ltr.right, rtlFooter.at(name).left);
    EXPECT_EQ(ltr.top, rtlFooter.at(name).top);
  }
  // Icon at the right, its text's box ending just before it.
  EXPECT_LE(rtlFooter.at("text_fail_advice").right, rtlFooter.at("img_warning").left);
  EXPECT_LT(rtlFooter.at("img_warning").left - rtlFooter.at("text_fail_advice").right, 10);
}

TEST_F(RightToLeftTest, ArabicMessageBoxIsMirrored) {
  Open();
  auto boxOf = [&](int language) {
    std::map<std::string, ui::Rect> boxes;
    ui::MessageLoop::Instance().PostTask([&] {
      for (ui::Window* w : ui::MessageLoop::Instance().Windows())
        if (auto* box = dynamic_cast<MessageBoxWnd*>(w); box && !box->IsClosed()) {
          EXPECT_EQ(language == language::ARABIC, box->IsRightToLeft());
          boxes = Boxes(*box, {"iconimage", "msg_describe", "btn_yes", "btn_no", "closebtn"});
          box->Close(2);
        }
    });
    MessageBoxWnd::Run(MSG_AGREE_LICENCE, language, window_.get(), false);
    return boxes;
  };
  const auto ltr = boxOf(language::ENGLISH);
  const auto rtl = boxOf(language::ARABIC);
  ASSERT_EQ(5u, ltr.size());
  for (const auto& [name, box] : ltr) {
    SCOPED_TRACE(name);
    EXPECT_EQ(500 - box.right, rtl.at(name).left);
    EXPECT_EQ(box.top, rtl.at(name).top);
  }
}

}  // namespace
}  // namespace window_test
