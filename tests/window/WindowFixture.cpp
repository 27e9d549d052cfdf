/*
 * Runs the installer's main window without a desktop and records what it asks of its surroundings.
 * SetUp prepares the loop, clock, skin and environment. Open then builds the window with hooks
 * that write to the fixture's members or read scripted answers from them, so a test fills those
 * members before the window asks. The page queries dereference what they find and need an open
 * window.
 */
#include "WindowFixture.h"

#include <cstdlib>

#include "ui/CheckBox.h"
#include "ui/ImageCache.h"
#include "ui/MessageLoop.h"
#include "ui/TabLayout.h"

namespace window_test {

std::optional<std::string> OverlaySkinSource::Read(std::string_view path) const {
  // An entry holding nullopt is returned as it is, so that file reads as absent; only a path with
  // no entry falls through to the shipped folder.
  const auto it = overrides_.find(std::string(path));
  if (it != overrides_.end()) return it->second;
  return base_.Read(path);
}

void WindowFixture::SetUp() {
  // The static's initialiser runs once per process, so later tests share this host.
  static bool hostSet = [] {
    ui::MessageLoop::Instance().SetHost(ui::CreateHeadlessHost());
    return true;
  }();
  (void)hostSet;
  ui::MessageLoop::Instance().BindToCurrentThread();
  scopedClock_ = std::make_unique<testing_support::ScopedClock>(clock_);
  skin_ = std::make_shared<OverlaySkinSource>(SETUP_SKIN_DIR);
  ui::SetCurrentSkinSource(skin_);
  ui::ImageCache::Instance().Clear();
  setenv("SETUP_SETTINGS_DIR", settings_.path().c_str(), 1);
  setenv("LC_ALL", "en_US.UTF-8", 1);
  unsetenv("LANGUAGE");  // a desktop's list of languages would come before LC_ALL
  InstallUIMainWnd::ResetProcessFlagsForTesting();
}

void WindowFixture::TearDown() {
  // A test may have closed the window already. Pumping before the reset lets work queued by Close
  // run while the window object still exists.
  if (window_ && !window_->IsClosed()) window_->Close();
  Pump();
  window_.reset();
  ui::MessageLoop::Instance().RunUntilIdle();
  ui::SetCurrentSkinSource(nullptr);
  ui::ImageCache::Instance().Clear();
  unsetenv("SETUP_SETTINGS_DIR");
  unsetenv("LC_ALL");
}

InstallUIMainWnd& WindowFixture::Open(MainWindowHooks extra) {
  MainWindowHooks h;
  h.makeFlow = [this](install::IInstallWindow& w, CConfigure&, const ILabelSource&) {
    auto flow = std::make_unique<FakeFlow>(w);
    flow_ = flow.get();
    return flow;
  };
  h.showMessageBox = [this](InstallUIMainWnd&, int kind) {
    boxes_.push_back(kind);
    // With answers_ holding just 2, the first box gets 2 and the next gets 1.
    if (answers_.empty()) return 1;
    int a = answers_.front();
    answers_.pop_front();
    return a;
  };
  h.localFlag = [this](const std::string& key) { return flags_[key]; };
  h.chooseFolder = [this](const FolderChoice& choice) {
    folderChoices_.push_back(choice);
    return chosenFolder_;
  };
  h.openUrl = [this](const std::string& url) { openedUrls_.push_back(url); };
  h.freeBytes = [this](const std::string&) { return freeBytes_; };
  h.makeTaskbar = [this] {
    auto t = std::make_unique<LoggingTaskbarProgress>();
    taskbar_ = t.get();
    return t;
  };
  h.launchProduct = [this](InstallUIMainWnd&) { ++launches_; };
  // Hooks of the test win.
  auto take = [](auto& mine, auto& theirs) {
    // An empty hook in extra keeps the fixture's own. With a test's makeFlow no FakeFlow is built,
    // so this call leaves flow_ as it was.
    if (theirs) mine = std::move(theirs);
  };
  take(h.makeFlow, extra.makeFlow);
  take(h.showMessageBox, extra.showMessageBox);
  take(h.localFlag, extra.localFlag);
  take(h.launchProduct, extra.launchProduct);
  take(h.requestClose, extra.requestClose);
  take(h.handleWindowClose, extra.handleWindowClose);
  take(h.startSlideshow, extra.startSlideshow);
  take(h.stopSlideshow, extra.stopSlideshow);
  take(h.crashTest, extra.crashTest);
  window_ = std::make_unique<InstallUIMainWnd>("QM_UI_Frame_277", std::move(h));
  EXPECT_TRUE(window_->CreateMainWindow());
  window_->Show();
  Pump();
  return *window_;
}

void WindowFixture::Pump() {
  // Stops once RunUntilIdle returns false, or after 100 rounds if it keeps returning true.
  for (int i = 0; i < 100 && ui::MessageLoop::Instance().RunUntilIdle(); ++i) {}
}

void WindowFixture::Advance(int64_t ms) {
  clock_.Advance(ms);
  Pump();
}

int WindowFixture::MainPage() const { return Find<ui::TabLayout>("main_tablayout")->CurSel(); }
int WindowFixture::PageLayoutPage() const { return Find<ui::TabLayout>("page_layout")->CurSel(); }
int WindowFixture::SetLayoutPage() const { return Find<ui::TabLayout>("set_layout")->CurSel(); }

bool WindowFixture::FailureViewShown() const {
  return Control("text_fail_retry")->IsVisible() && Control("text_fail_advice")->IsVisible() &&
         Control("img_warning")->IsVisible();
}

}  // namespace window_test
