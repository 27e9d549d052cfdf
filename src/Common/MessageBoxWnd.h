#pragma once
// Every prompt and error of the installer: a small skinned modal box whose icon, texts
// and buttons are chosen by its kind, with the texts of the current language. It
// returns 1 for its first button and 2 for the second one or the close box.
#include <string>

#include "ui/Window.h"

namespace ui {
class Button;
}

enum EnumMsgType {
  MSG_REPLACE = 0,
  MSG_HIDE_AND_CLOSE = 1,
  MSG_CANCEL_INSTALL = 2,
  MSG_APP_RUNNING = 3,
  MSG_INVALID_PATH = 4,
  MSG_MISSING_COMPONENT = 5,
  MSG_INSTALL_TIMEOUT = 6,
  MSG_MD5_FAILED = 7,
  MSG_URL_FAILED = 8,
  MSG_NETWORK_DOWN = 9,
  MSG_DOWNLOAD_INTERRUPTED = 10,
  MSG_NO_SPACE = 11,
  MSG_START_FROM_SHORTCUT = 12,
  MSG_NOT_SUPPORTED = 13,
  MSG_AGREE_LICENCE = 14,
  MSG_FOLDER_NOT_WRITABLE = 15,  // names the folder ("$folder" in its text)
  MSG_FAILURE_CAUSE = 16,        // says the failure's cause: the text given for the folder
  MSG_CLOSE_WHILE_INSTALLING = 17,
  MSG_PATH_TOO_LONG = 18,  // the install path passes the system's limits for a path
};

// Language files are read from the skin source the windows are built from.
void ReadLanguagesFromSkinSource();

class MessageBoxWnd : public ui::Window {
 public:
  static constexpr const char* CLASS_NAME = "MESSAGEBOX_UI_Frame";
  static constexpr const char* CAPTION = "VODADUror";
  static constexpr int TIMER_AUTO_CONFIRM_ID = 777;

  MessageBoxWnd(int kind, int languageIndex, bool autoRun = false, std::string folder = {});

  // Shows the box modally over `owner` (or centred on the screen without one) and
  // returns 1 or 2.
  int ShowModalOver(ui::Window* owner);
  // Builds, shows and runs one box.
  static int Run(int kind, int languageIndex, ui::Window* owner, bool autoRun, const std::string& folder = {});
  // The layout of a kind.
  static const char* SkinFileOf(int kind);

  void InitWindow() override;
  void OnTimer(int id) override;
  void OnClick(ui::Notification& n);
  // Escape answers with the second result (as the close box); Enter presses the focused
  // button, else the first one.
  bool OnKeyDown(ui::Key key, unsigned mods) override;

  int Kind() const { return kind_; }

 private:
  void Fill();
  void PostDeleteDownload();

  int kind_;
  int languageIndex_;
  bool autoRun_;
  std::string folder_;
  ui::Window* owner_ = nullptr;
  ui::Button* yes_ = nullptr;
  ui::Button* no_ = nullptr;
};
