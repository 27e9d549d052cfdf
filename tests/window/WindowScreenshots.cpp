// Pictures of the wizard's views for the documentation, from the headless host:
//   window-screenshots SKIN_FOLDER OUT_FOLDER
// writes setup.png, settings.png, licence.png, running.png, failed.png, finished.png,
// messagebox.png (the licence question), transition.png (the slideshow half-way from
// the last picture to the first) and splash.png (the splash window while the product
// starts). SETUP_SCALE chooses the scale as for the program.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Common/CAlientWnd.h"
#include "Common/CSlideshow.h"
#include "Common/MessageBoxWnd.h"
#include "Common/install_ui_mainwnd.h"
#include "RunningPageFlow.h"
#include "config/Language.h"
#include "platform/Process.h"
#include "ui/CheckBox.h"
#include "ui/MessageLoop.h"
#include "ui/SkinSource.h"

namespace {

void Pump() {
  for (int i = 0; i < 100 && ui::MessageLoop::Instance().RunUntilIdle(); ++i) {}
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SKIN_FOLDER OUT_FOLDER\n", argv[0]);
    return 2;
  }
  setenv("SETUP_UI_HOST", "headless", 1);
  ui::SetCurrentSkinSource(std::make_shared<ui::FolderSkinSource>(argv[1]));
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out);
  auto save = [&](ui::Window& w, const char* name) {
    Pump();
    w.SaveScreenshot(out / name);
    std::printf("%s\n", (out / name).c_str());
  };

  // The failure is the network's (the download result 9 posted below), so its view tells why.
  MainWindowHooks h = window_test::RunningPageHooks({}, {install::FailureCause::NoNetwork});
  h.showMessageBox = [&](InstallUIMainWnd& w, int kind) {
    // The box is pictured over its owner, then answered with its first button.
    ui::MessageLoop::Instance().PostTask([&] {
      for (ui::Window* box : ui::MessageLoop::Instance().Windows())
        if (dynamic_cast<MessageBoxWnd*>(box) && !box->IsClosed()) {
          if (kind == MSG_KIND_AGREE) save(*box, "messagebox.png");
          box->ClickControl("btn_yes");
        }
    });
    return MessageBoxWnd::Run(kind, w.LanguageIndex(), &w, false);
  };
  InstallUIMainWnd window("QM_UI_Frame_277", std::move(h));
  if (!window.CreateMainWindow()) return 1;
  window.Show();
  save(window, "setup.png");
  window.ClickControl("install_setting");
  save(window, "settings.png");
  window.ClickLink("license_link");
  save(window, "licence.png");
  window.ClickLink("license_link");
  Pump();
  window.Find<ui::CheckBox>("license_checkbox")->SetCheck(false, false);
  window.ClickControl("install_btn");
  Pump();
  window.SetInstallProgress(43);
  save(window, "running.png");
  window.PostPipelineMessage(install::WM_DOWNLOAD_FAILED, 9);
  save(window, "failed.png");
  window.ClickControl("start_app");
  Pump();
  window.PostPipelineMessage(install::WM_INSTALL_DONE, 0);
  save(window, "finished.png");

  // The running page of a second window with its slideshow, as the program starts it,
  // half-way (step 13 of 25) from the last picture on to the copy of the first.
  InstallUIMainWnd running("QM_UI_Frame_277", MainWindowHooks{});
  if (!running.CreateMainWindow()) return 1;
  running.Show();
  running.ShowRunningPage();
  running.SelectPages(1, 1);
  running.SetInstallProgress(43);
  Pump();
  CSlideshow show(running);
  const int pictures = show.CountSlideImages();
  const int softwareId = running.Configure() ? running.Configure()->snapshot().softwareId : 0;
  show.StartSlideshow(softwareId, language::SlideshowFontName(running.LanguageIndex()));
  Pump();
  if (!show.DrawTransitionStep(pictures, 1, TRANSITION_STEPS / 2 + 1)) {
    std::fprintf(stderr, "the slideshow drew no transition (%d pictures)\n", pictures);
    return 1;
  }
  running.SaveScreenshot(out / "transition.png");
  std::printf("%s\n", (out / "transition.png").c_str());
  show.Stop();

  // The splash a few frames into its loop; its launch thread starts nothing here.
  platform::SetLauncherForTesting([](const platform::SpawnRequest&) { return platform::SpawnResult{}; });
  const std::string product = running.Configure() ? running.Configure()->snapshot().productName : std::string();
  CAlientWnd splash(1, "\"/opt/Orvandeline/Quillmarch Notes/QuillmarchNotes\"", product, 1, running.LanguageIndex(),
                    "");
  if (!splash.Create(CAlientWnd::SKIN_FILE)) return 1;
  splash.Show();
  for (int i = 0; i < 7; ++i) splash.OnTimer(CAlientWnd::TIMER_ANIMATION_ID);
  save(splash, "splash.png");
  splash.ShowModal();  // until the launch thread closes it, after the splash time
  return 0;
}
