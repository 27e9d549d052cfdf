/*
 * Connects the main window's hooks to the slideshow, the product start and the close handling. The
 * slideshow and close hooks share one slot, which keeps the slideshow together with the window it
 * was made for. Starting the slideshow creates it on demand; the other hooks only look it up. The
 * product start instead gathers its inputs anew from the window at each click.
 */
#include "Common/WizardEnd.h"

#include <memory>

#include "Common/CSlideshow.h"
#include "Common/ProductStart.h"
#include "Common/WindowClose.h"
#include "config/Language.h"
#include "install/SourceSelection.h"
#include "platform/Logging.h"
#include "ui/Edit.h"

namespace {

// The slideshow of the window the hooks serve (tests build several windows in turn).
struct SlideshowSlot {
  const InstallUIMainWnd* window = nullptr;
  std::unique_ptr<CSlideshow> show;

  CSlideshow* For(InstallUIMainWnd& w) {
    // Another window replaces the old slideshow; the images are counted once per window, not at
    // each start.
    if (window != &w) {
      show = std::make_unique<CSlideshow>(w);
      window = &w;
      show->CountSlideImages();
    }
    return show.get();
  }
  // Null for a window whose slideshow never started, so a stop, timer or selection cannot create
  // one.
  CSlideshow* Existing(const InstallUIMainWnd& w) const { return window == &w ? show.get() : nullptr; }
};

ProductStartInputs StartInputs(InstallUIMainWnd& w) {
  ProductStartInputs in;
  in.installFolder = w.GetInstallFolder();
  if (ui::Control* edit = w.FindControl("install_file_path_edit")) in.installFolderText = edit->Text();
  if (CConfigure* config = w.Configure()) {
    // One snapshot supplies all the fields, so the URL, names and state come from the same moment.
    // Without a configuration they keep their defaults.
    const ConfigureData data = config->snapshot();
    in.extraDownloadUrl = data.extraDownloadUrl;
    in.processName = data.processName;
    in.productName = data.productName;
    in.configLoaded = data.state == 2;
    const std::string folder = w.Flow() ? w.Flow()->DownloadFolder() : std::string();
    in.downloadedFile = folder + "/" + install::InstallerFileName(data.extraDownloadUrl, data.productVersion);
  }
  in.splashSeconds = w.Config().gifDuration;
  in.adminFlag = w.Config().adminFlag;
  in.languageIndex = w.LanguageIndex();
  // Needs languageIndex, which is set just above.
  in.launchHint = language::GetLanguageText("message_page", "ClickShortcutToLaunchText", in.languageIndex);
  return in;
}

}  // namespace

void AddWizardEndHooks(MainWindowHooks& hooks) {
  auto slot = std::make_shared<SlideshowSlot>();
  hooks.startSlideshow = [slot](InstallUIMainWnd& w) {
    CSlideshow* show = slot->For(w);
    // The interval is passed on before the start; a window without a configuration starts with
    // software id 0.
    show->SetInterval(w.SlideIntervalMs());
    const int softwareId = w.Configure() ? w.Configure()->snapshot().softwareId : 0;
    show->StartSlideshow(softwareId, language::SlideshowFontName(w.LanguageIndex()));
  };
  hooks.stopSlideshow = [slot](InstallUIMainWnd& w) {
    // Without a slideshow the window's timer is still killed by its id.
    if (CSlideshow* show = slot->Existing(w)) show->Stop();
    else w.KillTimer(CSlideshow::TIMER_ID);
  };
  hooks.slideshowTimer = [slot](InstallUIMainWnd& w, int id) {
    if (CSlideshow* show = slot->Existing(w)) show->OnTimer(id);
  };
  hooks.slideOptionSelected = [slot](InstallUIMainWnd& w, ui::Notification& n) {
    if (CSlideshow* show = slot->Existing(w)) show->OnSlideOptionSelected(n);
  };
  hooks.launchProduct = [](InstallUIMainWnd& w) {
    // The window's own flag: a close that arrives inside the splash's modal loop must
    // already see it set.
    OnProductStartClick(StartInputs(w), w, w.LaunchedFlag());
  };
  hooks.handleWindowClose = [slot](InstallUIMainWnd& w) {
    // The slideshow and the flow are stopped first. The view is read while the controls still
    // exist, and HandleWindowClose goes last because it ends the message loop.
    if (CSlideshow* show = slot->Existing(w)) show->Stop();
    if (w.Flow()) w.Flow()->OnWindowClosing();
    HandleWindowClose(ReadCloseView(w, w.Launched()));
  };
}
