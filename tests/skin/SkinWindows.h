#pragma once
// Headless windows built from the checkout's skin folder, for the skin's tests.
#include <memory>

#include "ui/MessageLoop.h"
#include "ui/SkinSource.h"

namespace skincheck {

class SkinWindows {
 protected:
  void OpenSkin() {
    static bool hostSet = [] {
      ui::MessageLoop::Instance().SetHost(ui::CreateHeadlessHost());
      return true;
    }();
    (void)hostSet;
    ui::MessageLoop::Instance().BindToCurrentThread();
    ui::SetCurrentSkinSource(std::make_shared<ui::FolderSkinSource>(SKIN_SOURCE_DIR));
  }
  void CloseSkin() {
    ui::MessageLoop::Instance().RunUntilIdle();
    ui::SetCurrentSkinSource(nullptr);
  }
};

}  // namespace skincheck
