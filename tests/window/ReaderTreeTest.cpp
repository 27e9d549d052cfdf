// The result views of the main window as a screen reader gets them (roles and names in
// reading order), read through ATK in the headless host. The setup, settings, licence
// and running pages and the message box are read over AT-SPI by the e2e screenreader case.
#include <atk/atk.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "WindowFixture.h"
#include "install/InstallWindow.h"
#include "support/FindAccessible.h"
#include "ui/Accessibility.h"
#include "ui/RichEdit.h"

namespace window_test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(WindowFixture, ResultViewsAsAReaderGetsThem) {
  struct Case {
    const char* view;
    unsigned message;
    uintptr_t wParam;
    Lines tree;
  };
  const Case cases[] = {
      {"finished",
       install::WM_INSTALL_DONE,
       0,
       {"frame|Quillmarch Notes", "  push button|Minimize", "  push button|Close", "  label|Quillmarch Notes",
        "  push button|Start"}},
      {"failed",
       install::WM_DOWNLOAD_FAILED,
       9,
       {"frame|Quillmarch Notes", "  push button|Minimize", "  push button|Close", "  label|Quillmarch Notes",
        "  label|Installation failed, please try again.", "  push button|Try again",
        "  label|The program installation failed, you can try to reinstall it again. Or directly download the "
        "installation package file and install it.",
        "    link|installation package file"}},
  };
  for (const Case& c : cases) {
    Open();
    window_->ClickControl("install_btn");
    Pump();
    window_->PostPipelineMessage(c.message, c.wParam);
    Pump();
    EXPECT_EQ(ui::accessibility::DescribeTree(*window_), c.tree) << c.view;
    window_.reset();
    Pump();
  }
}

TEST_F(WindowFixture, OpenedLicenceTakesTheKeyboardAndGivesItBackToItsLink) {
  Open();
  ui::Control* link = window_->FindControl("license_link");
  auto* licence = Find<ui::RichEdit>("license_text");
  ASSERT_TRUE(link && licence);
  // Opened from the keyboard: the reader lands in the agreement, named by the link.
  window_->SetFocus(link);
  window_->PressKey(ui::KEY_RETURN);
  Pump();
  EXPECT_EQ(window_->Focused(), licence);
  Lines tree = ui::accessibility::DescribeTree(*window_);
  EXPECT_EQ(std::count(tree.begin(), tree.end(), "  text|Quillmarch License Agreement"), 1);
  window_->PressKey(ui::KEY_DOWN);
  EXPECT_GT(licence->Caret(), 0u);
  // Closed: the keyboard is on the link again, whether the licence or the link had it.
  window_->ClickLink("license_link");
  Pump();
  EXPECT_EQ(window_->Focused(), link);
  window_->ClickLink("license_link");
  Pump();
  EXPECT_EQ(window_->Focused(), licence);
  // Another page over it (the settings) does not leave the keyboard in a hidden text.
  window_->ClickControl("install_setting");
  Pump();
  EXPECT_NE(window_->Focused(), licence);
}

TEST_F(WindowFixture, FailureViewsFocusedButtonCarriesTheReason) {
  using install::FailureCause;
  struct Case {
    install::FailureDetail detail;
    std::string said;
  };
  const std::string failed = "Installation failed, please try again.";
  const Case cases[] = {
      {{FailureCause::DamagedDownload},
       failed + " The download was damaged on the way; check the network or the proxy."},
      {{FailureCause::HttpStatus, 404},
       failed + " The download server answered with an error (HTTP 404). Please try again later."},
      {{}, failed},
  };
  for (const Case& c : cases) {
    Open();
    flow_->failure = c.detail;
    window_->ClickControl("install_btn");
    Pump();
    window_->PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 9);
    Pump();
    ui::accessibility::DescribeTree(*window_);
    // A reader that says the focused button says why the run failed with it.
    AtkObject* retry = testing_support::FindAccessible(atk_get_root(), [](AtkObject* o) {
      const gchar* name = atk_object_get_name(o);
      return name && std::string(name) == "Try again";
    });
    ASSERT_TRUE(retry);
    EXPECT_EQ(window_->Focused(), Control("start_app"));
    EXPECT_EQ(std::string(atk_object_get_description(retry)), c.said);
    // Tried again: the running page's button says nothing of the old failure.
    window_->ClickControl("start_app");
    Pump();
    ui::accessibility::DescribeTree(*window_);
    EXPECT_EQ(std::string(atk_object_get_description(retry)), "");
    g_object_unref(retry);
    window_.reset();
    Pump();
  }
}

}  // namespace
}  // namespace window_test
