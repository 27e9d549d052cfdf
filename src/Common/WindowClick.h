#pragma once
// A click delivered by the program itself (timers of automatic mode, keyboard
// defaults), shaped like the one the toolkit sends.
#include <string>

#include "ui/Window.h"

inline ui::Notification MakeClick(ui::Control* sender, std::string senderName) {
  ui::Notification n;
  n.type = "click";
  n.sender = sender;
  n.senderName = std::move(senderName);
  return n;
}
