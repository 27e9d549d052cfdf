#include "Common/PlainMessageBox.h"

#include "platform/Logging.h"
#include "platform/Process.h"
#include "ui/MessageLoop.h"

namespace {
PlainMessageBoxFn& Override() {
  static PlainMessageBoxFn fn;
  return fn;
}
}  // namespace

void SetPlainMessageBoxForTesting(PlainMessageBoxFn fn) { Override() = std::move(fn); }

int ShowDesktopMessageBox(const std::string& caption, const std::string& text) {
  // Not SDL's message box: on X11 it forks this many-threaded process and runs Xlib in
  // the child, which can hang on a lock another thread held, and the window with it.
  platform::SpawnResult box =
      platform::Launch({{"zenity", "--info", "--no-markup", "--title", caption, "--text", text}, ""});
  if (box.error != 0) {
    LOG(INFO) << " Plain message box not shown: zenity could not be started (" << box.error << ")";
    return 1;
  }
  box.child.Wait(-1);
  return 1;
}

int ShowPlainMessageBox(const std::string& caption, const std::string& text) {
  LOG(INFO) << " Plain message box: " << text;
  if (Override()) return Override()(caption, text);
  if (ui::MessageLoop::Instance().Host().IsHeadless()) return 1;
  return ShowDesktopMessageBox(caption, text);
}
