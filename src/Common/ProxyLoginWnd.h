#pragma once
// The box that asks for a proxy's login: the proxy's address, user name and password,
// a line that says when the last login was refused. The login lives in memory only
// and is never written to the log.
#include <optional>
#include <string>

#include "platform/ProxyRoutes.h"
#include "ui/Window.h"

namespace ui {
class Edit;
}

class ProxyLoginWnd : public ui::Window {
 public:
  static constexpr const char* SKIN_FILE = "ProxyLogin.xml";
  static constexpr const char* CAPTION = "ProxyLogin";

  // user: the name the box starts with (the one given before, after a refused login);
  // with a name there the password field has the focus.
  ProxyLoginWnd(std::string proxy, bool retry, int languageIndex, std::string user = {});

  // Shows the box modally over owner; the login, or nullopt when the user cancelled.
  std::optional<platform::ProxyLogin> AskOver(ui::Window* owner);

  void InitWindow() override;
  void OnClick(ui::Notification& n);
  // Enter confirms, Escape cancels.
  bool OnKeyDown(ui::Key key, unsigned mods) override;

 private:
  void Confirm();

  std::string proxy_;
  bool retry_;
  int languageIndex_;
  std::string initialUser_;
  ui::Edit* user_ = nullptr;
  ui::Edit* password_ = nullptr;
  std::optional<platform::ProxyLogin> answer_;
};
