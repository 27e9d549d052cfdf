// Message boxes on the shipped skin: every kind's icon, texts and buttons, the
// answers, what a box does to its owner, automatic mode and the keyboard.
#include <gtest/gtest.h>

#include "Common/MessageBoxWnd.h"
#include "WindowFixture.h"
#include "config/Language.h"
#include "install/InstallWindow.h"
#include "ui/Button.h"
#include "ui/MessageLoop.h"

namespace window_test {
namespace {

// The box that runs now (inside its modal loop).
MessageBoxWnd* CurrentBox() {
  // Run keeps the box to itself, so the tests find it among the loop's windows by its type. A
  // closed box is passed over, and with no open box the result is nullptr, so callers check it
  // before use.
  for (ui::Window* w : ui::MessageLoop::Instance().Windows())
    if (auto* box = dynamic_cast<MessageBoxWnd*>(w); box && !box->IsClosed()) return box;
  return nullptr;
}

// MessageBoxWnd::Run blocks until the box is answered, so a test cannot act on the box after the
// call. RunBox therefore queues the test's steps first and lets the box's own loop run them.
class MessageBoxTest : public WindowFixture {
 protected:
  // Runs a box of `kind` over `owner`; `act` runs inside its modal loop.
  int RunBox(int kind, ui::Window* owner, std::function<void(MessageBoxWnd&)> act, int language = 0,
             bool autoRun = false) {
    // Posting has to come before Run; afterwards the box would already be gone. `act` must close
    // the box or leave it to close by itself, or Run goes on waiting. If no box is open when the
    // task runs, `act` is skipped.
    ui::MessageLoop::Instance().PostTask([act = std::move(act)] {
      if (MessageBoxWnd* box = CurrentBox()) act(*box);
    });
    return MessageBoxWnd::Run(kind, language, owner, autoRun);
  }
  static std::string Text(MessageBoxWnd& box, const char* name) { return box.FindControl(name)->Text(); }
};

// What one kind should show. `describe`, `yes` and `no` are keys of the message_page texts, not
// the words on the screen, so one row serves both languages.
struct KindCase {
  int kind;
  const char* icon;
  const char* describe;
  const char* yes;
  const char* no;  // nullptr: one button
};

TEST_F(MessageBoxTest, EveryKindShowsItsIconTextsAndButtons) {
  const KindCase cases[] = {
      {0, "skin/message_help.png", "ReplaceDesText", "ReplaceText", "CancelText"},
      {2, "skin/message_help.png", "CancelDesText", "YesText", "NoText"},
      {3, "skin/message_help.png", "AppExistDesText", "OkButtonText", nullptr},
      {4, "skin/message_exclamation.png", "PathErrorDesText", "OkButtonText", nullptr},
      {6, "skin/message_exclamation.png", "InstallRunTimeOutDesText", "ConfirmText", nullptr},
      {7, "skin/message_exclamation.png", "MD5FailDesText", "ConfirmText", nullptr},
      {8, "skin/message_exclamation.png", "UrlFailDexText", "ConfirmText", nullptr},
      {9, "skin/message_exclamation.png", "InternetFailDesText", "ConfirmText", nullptr},
      {10, "skin/message_exclamation.png", "InternetTimeoutDesText", "ConfirmText", nullptr},
      {11, "skin/message_exclamation.png", "NoEnoughSpaceDesText", "OkButtonText", nullptr},
      {12, "skin/message_exclamation.png", "ClickShortcutToLaunchText", "ConfirmText", nullptr},
      {13, "skin/message_exclamation.png", "NotSupportSystemDesText", "OkButtonText", nullptr},
      {14, "skin/message_exclamation.png", "AgreeDesText", "AgreeInstallText", "NotAgreeText"},
      {17, "skin/message_help.png", "InstallingCloseDesText", "YesText", "NoText"},
  };
  for (int language : {0, 2}) {
    for (const KindCase& c : cases) {
      SCOPED_TRACE("kind " + std::to_string(c.kind) + " language " + std::to_string(language));
      const int result = RunBox(
          c.kind, nullptr,
          [&](MessageBoxWnd& box) {
            auto text = [&](const char* key) { return language::GetLanguageText("message_page", key, language); };
            EXPECT_EQ(ui::Size(500, 190), box.ClientSize());
            EXPECT_EQ(c.icon, box.FindControl("iconimage")->BkImage().file);
            EXPECT_EQ(text(c.describe), Text(box, "msg_describe"));
            EXPECT_FALSE(Text(box, "msg_describe").empty());
            EXPECT_EQ(text(c.yes), Text(box, "btn_yes"));
            EXPECT_EQ(c.no != nullptr, box.FindControl("btn_no")->IsVisible());
            if (c.no) EXPECT_EQ(text(c.no), Text(box, "btn_no"));
            box.ClickControl("btn_yes");
          },
          language);
      EXPECT_EQ(1, result);
    }
  }
}

TEST_F(MessageBoxTest, AnswersAndOtherKinds) {
  EXPECT_EQ(2, RunBox(14, nullptr, [](MessageBoxWnd& box) { box.ClickControl("btn_no"); }));
  EXPECT_EQ(2, RunBox(14, nullptr, [](MessageBoxWnd& box) { box.ClickControl("closebtn"); }));
  // The desktop's close box answers as the close button does.
  EXPECT_EQ(2, RunBox(3, nullptr, [](MessageBoxWnd& box) { box.Close(); }));
  // The install path past the system's limits: said, with one button.
  EXPECT_EQ(1, RunBox(18, nullptr, [](MessageBoxWnd& box) {
              EXPECT_NE(std::string::npos, Text(box, "msg_describe").find("The install path is too long"));
              EXPECT_FALSE(box.FindControl("btn_no")->IsVisible());
              box.ClickControl("btn_yes");
            }));
  // Kind 1 and kinds past 18: empty texts, the skin's icon and both buttons.
  for (int kind : {1, 19, -1}) {
    EXPECT_EQ(1, RunBox(kind, nullptr, [](MessageBoxWnd& box) {
                EXPECT_EQ("", Text(box, "msg_describe"));
                EXPECT_EQ("", Text(box, "btn_yes"));
                EXPECT_TRUE(box.FindControl("btn_no")->IsVisible());
                EXPECT_EQ("skin/message_help.png", box.FindControl("iconimage")->BkImage().file);
                box.ClickControl("btn_yes");
              }));
  }
  // Kind 5: its own layout with the skin's texts.
  EXPECT_EQ(1, RunBox(5, nullptr, [](MessageBoxWnd& box) {
              EXPECT_EQ(ui::Size(452, 190), box.ClientSize());
              EXPECT_NE(std::string::npos, Text(box, "msg_describe").find("system component"));
              EXPECT_EQ("OK", Text(box, "btn_yes"));
              EXPECT_FALSE(box.FindControl("btn_no")->IsVisible());
              box.ClickControl("btn_yes");
            }));
  // A language without a file: the skin's own texts stay.
  EXPECT_EQ(1, RunBox(
                   8, nullptr,
                   [](MessageBoxWnd& box) {
                     EXPECT_EQ("", Text(box, "btn_yes"));
                     box.ClickControl("btn_yes");
                   },
                   25));
}

// The box for a folder that cannot be written names it, as it is: braces in a folder's
// name are no formatting.
TEST_F(MessageBoxTest, FolderBoxNamesTheFolderAsItIs) {
  const std::string folder = "/home/me/{c #ff0000}red {n}[x]";
  for (int language : {0, 8}) {
    SCOPED_TRACE(language);
    ui::MessageLoop::Instance().PostTask([&] {
      MessageBoxWnd* box = CurrentBox();
      ASSERT_NE(nullptr, box);
      std::string expected = language::GetLanguageText("message_page", "FolderNotWritableDesText", language);
      expected.replace(expected.find("$folder"), 7, "/home/me/{{c #ff0000}red {{n}[x]");
      EXPECT_EQ(expected, Text(*box, "msg_describe"));
      EXPECT_EQ("skin/message_exclamation.png", box->FindControl("iconimage")->BkImage().file);
      EXPECT_FALSE(box->FindControl("btn_no")->IsVisible());
      box->ClickControl("btn_yes");
    });
    EXPECT_EQ(1, MessageBoxWnd::Run(MSG_FOLDER_NOT_WRITABLE, language, nullptr, false, folder));
  }
}

// The failure's box says the cause the failure view gives, as it is, in the box's type.
TEST_F(MessageBoxTest, CauseBoxSaysTheCauseGiven) {
  const std::string cause = "The installer's signature is not valid, so it was not run. {n}";
  ui::MessageLoop::Instance().PostTask([&] {
    MessageBoxWnd* box = CurrentBox();
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("{f 1}The installer's signature is not valid, so it was not run. {{n}{/c}{/f}",
              Text(*box, "msg_describe"));
    EXPECT_EQ("skin/message_exclamation.png", box->FindControl("iconimage")->BkImage().file);
    EXPECT_EQ(language::GetLanguageText("message_page", "ConfirmText", 0), Text(*box, "btn_yes"));
    EXPECT_FALSE(box->FindControl("btn_no")->IsVisible());
    box->ClickControl("btn_yes");
  });
  EXPECT_EQ(1, MessageBoxWnd::Run(MSG_FAILURE_CAUSE, 0, nullptr, false, cause));
}

TEST_F(MessageBoxTest, OwnerlessBoxIsCentredOnTheScreen) {
  RunBox(13, nullptr, [](MessageBoxWnd& box) {
    // The division is whole-number: a 1920 by 1080 screen would put the 500 by 190 box at (710,
    // 445).
    const ui::Size screen = ui::MessageLoop::Instance().Host().ScreenSize();
    EXPECT_EQ(ui::Point((screen.cx - 500) / 2, (screen.cy - 190) / 2), box.Position());
    box.ClickControl("btn_yes");
  });
}

TEST_F(MessageBoxTest, BoxesActOnTheirOwner) {
  // Open supplies both the owner window and the fake flow whose `deletes` counter is read below.
  Open();
  // Kind 7 closed with its close button: result 2, and the owner is told to delete the download.
  std::vector<uint32_t> posted;
  EXPECT_EQ(2, RunBox(7, window_.get(), [](MessageBoxWnd& box) { box.ClickControl("closebtn"); }));
  // The counter is read only after the loop has run dry, so that whatever the box left for its
  // owner has been handled by then.
  Pump();
  EXPECT_EQ(1, flow_->deletes);
  EXPECT_EQ(1, RunBox(6, window_.get(), [](MessageBoxWnd& box) { box.ClickControl("btn_yes"); }));
  Pump();
  // Kind 6 adds one more deletion, here after a yes, which takes the counter from 1 to 2.
  EXPECT_EQ(2, flow_->deletes);
  EXPECT_EQ(1, RunBox(8, window_.get(), [](MessageBoxWnd& box) { box.ClickControl("btn_yes"); }));
  Pump();
  // Kind 8 leaves the counter at 2, so deleting depends on the kind and not on a box having been
  // closed.
  EXPECT_EQ(2, flow_->deletes);
  // A minimised owner comes back under its box.
  window_->Minimize();
  RunBox(11, window_.get(), [&](MessageBoxWnd& box) {
    // Checked inside the box's loop: the owner has to be back while the question is still open,
    // not just after the answer.
    EXPECT_FALSE(window_->IsMinimized());
    box.ClickControl("btn_yes");
  });
  // Kind 2 answered yes hides the box and the owner before it returns.
  EXPECT_EQ(1, RunBox(2, window_.get(), [](MessageBoxWnd& box) { box.ClickControl("btn_yes"); }));
  // There is no Pump before this check, so the hiding must already have happened inside Run.
  EXPECT_FALSE(window_->IsVisible());
}

// Replaces the fixture's canned answers with the real box, so that the path from the close button
// through the nested loop to the closed window is run as a whole.
TEST_F(MessageBoxTest, MainWindowCancelQuestionWithTheRealBox) {
  MainWindowHooks h;
  h.showMessageBox = [](InstallUIMainWnd& w, int kind) {
    return MessageBoxWnd::Run(kind, w.LanguageIndex(), &w, false);
  };
  Open(std::move(h));
  // Queued before the click, because the click can enter the box's loop and not come back until
  // something inside that loop answers.
  ui::MessageLoop::Instance().PostTask([] {
    if (MessageBoxWnd* box = CurrentBox()) box->ClickControl("btn_yes");
  });
  window_->ClickControl("closebtn");
  Pump();
  EXPECT_FALSE(window_->IsVisible());
  EXPECT_TRUE(window_->IsClosed());
}

// The test moves the clock by hand, which pins the delay exactly: at 999 ms the box is still open,
// and one more millisecond confirms it.
TEST_F(MessageBoxTest, AutomaticModeConfirmsOneButtonBoxes) {
  int result = RunBox(
      11, nullptr,
      [this](MessageBoxWnd&) {
        clock_.Advance(999);
        // A second task gives the loop a turn at 999 ms. A timer that was due too early could fire
        // in that turn, and the box would be missing from the check.
        ui::MessageLoop::Instance().PostTask([this] {
          MessageBoxWnd* box = CurrentBox();
          ASSERT_NE(nullptr, box);  // not yet
          clock_.Advance(1);
        });
      },
      0, true);
  // Nothing here pressed a button, so the 1 comes from the box itself.
  EXPECT_EQ(1, result);
  // A two-button box waits for the user.
  result = RunBox(
      14, nullptr,
      [this](MessageBoxWnd& box) {
        clock_.Advance(5000);
        // Posted so that the loop gets a turn at 5000 ms, five times the delay above, before the
        // box is checked. `box` stays valid because this task is what closes it.
        ui::MessageLoop::Instance().PostTask([&box] {
          EXPECT_FALSE(box.IsClosed());
          box.ClickControl("btn_no");
        });
      },
      0, true);
  EXPECT_EQ(2, result);
}

TEST_F(MessageBoxTest, Keyboard) {
  EXPECT_EQ(2, RunBox(14, nullptr, [](MessageBoxWnd& box) { box.PressKey(ui::KEY_ESCAPE); }));
  EXPECT_EQ(1, RunBox(14, nullptr, [](MessageBoxWnd& box) { box.PressKey(ui::KEY_RETURN); }));
  // Tab to the second button, then Enter presses it.
  EXPECT_EQ(2, RunBox(14, nullptr, [](MessageBoxWnd& box) {
              for (int i = 0; i < 4 && box.Focused() != box.FindControl("btn_no"); ++i) box.PressKey(ui::KEY_TAB);
              EXPECT_EQ(box.FindControl("btn_no"), box.Focused());
              box.PressKey(ui::KEY_RETURN);
            }));
  // The default answer has the focus (and its ring) from the start; Tab goes through the
  // answers before the caption buttons, and round again.
  RunBox(14, nullptr, [](MessageBoxWnd& box) {
    EXPECT_EQ(box.FindControl("btn_yes"), box.Focused());
    EXPECT_TRUE(box.ShowsFocusRing());
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) {
      box.PressKey(ui::KEY_TAB);
      order.push_back(box.Focused() ? box.Focused()->Name() : "");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"btn_no", "closebtn", "btn_yes", "btn_no"}));
    box.PressKey(ui::KEY_ESCAPE);
  });
}

TEST_F(MessageBoxTest, ReadersNameTheBoxByTheProduct) {
  Open();
  RunBox(14, window_.get(), [this](MessageBoxWnd& box) {
    EXPECT_EQ(box.AccessibleTitle(), window_->Title());
    EXPECT_NE(box.AccessibleTitle(), box.Title());
    box.PressKey(ui::KEY_ESCAPE);
  });
}

}  // namespace
}  // namespace window_test
