#include "Common/PlainMessageBox.h"

#include <SDL.h>

#include "platform/Logging.h"
#include "ui/MessageLoop.h"

namespace {
PlainMessageBoxFn& Override() {
  static PlainMessageBoxFn fn;
  return fn;
}
}  // namespace

void SetPlainMessageBoxForTesting(PlainMessageBoxFn fn) { Override() = std::move(fn); }

int ShowPlainMessageBox(const std::string& caption, const std::string& text) {
  LOG(INFO) << " Plain message box: " << text;
  if (Override()) return Override()(caption, text);
  if (ui::MessageLoop::Instance().Host().IsHeadless()) return 1;
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption.c_str(), text.c_str(), nullptr) != 0)
    LOG(INFO) << " Plain message box not shown: " << SDL_GetError();
  return 1;
}
