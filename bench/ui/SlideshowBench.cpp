// slideshow_bench [SKIN_ZIP] [SECONDS]
// The running page of the real skin with its slideshow: the time each transition step
// takes to draw and show (cut from the strip the first time, from the image cache
// afterwards), and the CPU the shown running page uses while the slideshow advances for
// SECONDS. The host and the scale are the toolkit's choice (SETUP_UI_HOST, SETUP_SCALE).
// The pictures of a transition and of the splash for the documentation are drawn by
// tests/window's window-screenshots.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Common/CSlideshow.h"
#include "platform/SkinArchive.h"
#include "ui/Progress.h"
#include "ui/SkinParser.h"
#include "ui/SkinSource.h"
#include "ui/TabLayout.h"

namespace {

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool LoadSkin(const std::string& zip) {
  std::ifstream in(zip, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!platform::SkinArchive::Instance().LoadFromMemory(bytes.str())) {
    std::printf("error skin archive %s not readable\n", zip.c_str());
    return false;
  }
  return true;
}

// A download's progress: one percent every PROGRESS_STEP_MS, each a repaint of the window.
constexpr int PROGRESS_TIMER = 3;
constexpr int PROGRESS_STEP_MS = 500;

// The main window on its running page, with the English texts (the slideshow captions).
class RunningWindow : public ui::Window {
 public:
  void OnTimer(int id) override {
    if (id == 1) {
      ui::MessageLoop::Instance().PostQuit(0);
    } else if (id == PROGRESS_TIMER) {
      percent = (percent + 1) % 85;
      if (auto* bar = Find<ui::Progress>("install_progress")) bar->SetValue(percent);
      if (ui::Control* label = FindControl("install_label"))
        label->SetText("Installing, please wait... {c #8372FF}" + std::to_string(percent) + "%{/c} completed.");
    } else if (show) {
      show->OnTimer(id);
    }
  }
  CSlideshow* show = nullptr;
  int percent = 0;
};

bool OpenRunningPage(RunningWindow& w, CSlideshow& show) {
  if (!w.Create("InstallMainWnd.xml")) return false;
  if (auto lang = ui::ParseSkinFile(ui::CurrentSkinSource(), "language/language_english.xml"); lang && lang->root) {
    if (auto* page = dynamic_cast<ui::Container*>(lang->root->FindControl("install_page")))
      for (size_t i = 0; i < page->Count(); ++i)
        if (ui::Control* c = w.FindControl(page->At(i)->Name())) c->SetText(page->At(i)->Text());
  }
  if (auto* tab = w.Find<ui::TabLayout>("main_tablayout")) tab->SelectItem(1);
  w.show = &show;
  w.AddNotifyHandler("selectchanged", [&show](ui::Notification& n) { show.OnSlideOptionSelected(n); });
  w.Show();
  ui::MessageLoop::Instance().RunUntilIdle();
  show.CountSlideImages();
  show.StartSlideshow(101, "Microsoft YaHei");
  ui::MessageLoop::Instance().RunUntilIdle();
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int Child(const std::string& zip, int seconds) {
  if (!LoadSkin(zip)) return 1;
  RunningWindow w;
  CSlideshow show(w);
  if (!OpenRunningPage(w, show)) return 1;

  // Every move of the automatic order, 25 steps each: first cut from the strip, then
  // again from the image cache.
  std::vector<double> cut, cached;
  const int moves[][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}};
  for (int round = 0; round < 2; ++round)
    for (const auto& m : moves)
      for (int step = 1; step <= TRANSITION_STEPS; ++step) {
        const double t0 = NowMs();
        show.DrawTransitionStep(m[0], m[1], step);
        (round == 0 ? cut : cached).push_back(NowMs() - t0);
      }
  std::printf("%s transition step: median %.2f ms cut from the strip, %.2f ms from the cache (max %.2f ms)\n",
              ui::MessageLoop::Instance().Host().Name().c_str(), Median(cut), Median(cached),
              *std::max_element(cached.begin(), cached.end()));
  std::fflush(stdout);

  // The running page as the user sees it: the advance every seven seconds, alone and
  // with a download's progress repainting the window.
  for (bool progress : {false, true}) {
    const double cpu0 = CpuMs(), wall0 = NowMs();
    w.SetTimer(1, seconds * 1000);
    if (progress) w.SetTimer(PROGRESS_TIMER, PROGRESS_STEP_MS);
    ui::MessageLoop::Instance().Run();
    w.KillTimer(PROGRESS_TIMER);
    const double cpu = CpuMs() - cpu0, wall = NowMs() - wall0;
    std::printf("running page with the slideshow%s: %.0f ms CPU in %.0f ms = %.2f %% of one core (%d advances)\n",
                progress ? " and a progress step every 500 ms" : "", cpu, wall, 100.0 * cpu / wall,
                seconds * 1000 / SLIDE_INTERVAL_MS);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string zip = argc > 1 ? argv[1] : UI_BENCH_SKIN_ZIP;
  return Child(zip, argc > 2 ? std::atoi(argv[2]) : 30);
}
