// ui_bench [SKIN_ZIP] [RUNS]
// Starts itself RUNS times as a child that loads the skin archive, builds the main
// window (eight layout files and the English language file), paints and presents its
// first frame; reports start-to-first-frame times, peak memory, and the CPU an idle shown
// window uses over five seconds, and the time of a language switch (language file read,
// every text set, the whole window laid out, painted and presented). Headless always;
// SDL too when Xvfb is installed; each at scale 1 and 2. Two windows: the toolkit's
// window from the main layout with the English texts ("toolkit"), and the program's own
// main window with every step of its start and its language code ("wizard"). Under SDL
// once without a session bus and once with the AT-SPI bus (screen readers) running.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Common/install_ui_mainwnd.h"
#include "platform/SkinArchive.h"
#include "support/OutputChild.h"
#include "ui/Combo.h"
#include "ui/Container.h"
#include "ui/SkinParser.h"
#include "ui/SkinSource.h"
#include "ui/Window.h"

namespace {

long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

class BenchWindow : public ui::Window {
 public:
  void OnTimer(int) override { ui::MessageLoop::Instance().PostQuit(0); }
};

bool LoadArchive(const std::string& zip) {
  std::ifstream in(zip, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (platform::SkinArchive::Instance().LoadFromMemory(bytes.str())) return true;
  std::printf("error skin archive %s not readable\n", zip.c_str());
  return false;
}

// The texts of one language file's "install_page" set on the window's controls.
void ApplyLanguageFile(ui::Window& w, const std::string& file) {
  if (auto lang = ui::ParseSkinFile(ui::CurrentSkinSource(), file); lang && lang->root) {
    if (auto* page = dynamic_cast<ui::Container*>(lang->root->FindControl("install_page")))
      for (size_t i = 0; i < page->Count(); ++i)
        if (ui::Control* c = w.FindControl(page->At(i)->Name())) c->SetText(page->At(i)->Text());
  }
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double MedianOf(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Times `switchTo(i)` followed by a layout and paint of the whole window, for every
// language `rounds` times over; prints the median and the slowest, then the medians of
// the parts: the texts set, the layout and painting into the frame, and (measured apart,
// by repainting the unchanged window) the frame's copy to the host.
void MeasureSwitches(ui::Window& w, int languages, int rounds, const std::function<void(int)>& switchTo) {
  std::vector<double> ms, texts, repaint, render;
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < languages; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      switchTo(i);
      texts.push_back(MsSince(t0));
      w.NeedLayout();
      w.PaintIfDirty();
      ms.push_back(MsSince(t0));
      // The same window again: painting alone, then painting and showing.
      w.Invalidate();
      auto t1 = std::chrono::steady_clock::now();
      w.Render();
      render.push_back(MsSince(t1));
      w.Invalidate();
      auto t2 = std::chrono::steady_clock::now();
      w.PaintIfDirty();
      repaint.push_back(MsSince(t2));
    }
  if (ms.empty()) return;
  const double slowest = *std::max_element(ms.begin(), ms.end());
  const double renderMedian = MedianOf(render);
  std::printf("switch %.2f %.2f %zu %.2f %.2f %.2f\n", MedianOf(ms), slowest, ms.size(), MedianOf(texts), renderMedian,
              MedianOf(repaint) - renderMedian);
  std::fflush(stdout);
}

// The program's main window: its InitWindow steps (configuration, settings store, log,
// language detection and application, ...), with the stand-in flow and no telemetry sink.
int WizardChild(const std::string& zip, int idleMs, int switchRounds) {
  if (!LoadArchive(zip)) return 1;
  auto& loop = ui::MessageLoop::Instance();
  auto* w = new InstallUIMainWnd("QM_UI_Frame_bench", MainWindowHooks{});  // left to the exit below
  if (!w->CreateMainWindow()) return 1;
  w->Show();
  loop.RunUntilIdle();
  std::printf("frame %ld %.1f\n", PeakRssKb(), CpuMs());
  std::fflush(stdout);
  if (switchRounds > 0) {
    // Every language selectable, as a skin that shows them all would have it.
    if (auto* combo = w->Find<ui::Combo>("language_combox"))
      for (size_t i = 0; i < combo->ItemCount(); ++i) combo->SetItemVisible(i, true);
    MeasureSwitches(*w, 20, switchRounds, [w](int index) {
      w->SelectVisibleLanguage(index);
      w->ApplyLanguage();
    });
  }
  if (idleMs > 0) {
    double cpu0 = CpuMs();
    auto t0 = std::chrono::steady_clock::now();
    std::thread([idleMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
      ui::MessageLoop::Instance().PostQuit(0);
    }).detach();
    loop.Run();
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("idle %.3f %.1f\n", CpuMs() - cpu0, wall);
    std::fflush(stdout);
  }
  // The window's threads and the settings store are not the subject: leave at once.
  _exit(0);
}

int Child(const std::string& zip, int idleMs, int switchRounds) {
  if (!LoadArchive(zip)) return 1;
  auto& loop = ui::MessageLoop::Instance();
  BenchWindow w;
  if (!w.Create("InstallMainWnd.xml")) return 1;
  // The language texts, as the window applies them at start.
  ApplyLanguageFile(w, "language/language_english.xml");
  w.Show();
  loop.RunUntilIdle();  // lays out, paints and presents the first frame
  std::printf("frame %ld %.1f\n", PeakRssKb(), CpuMs());
  std::fflush(stdout);
  if (switchRounds > 0) {
    std::vector<std::string> files;
    for (const std::string& f : ui::CurrentSkinSource().List())
      if (f.starts_with("language/") && f.ends_with(".xml")) files.push_back(f);
    MeasureSwitches(w, static_cast<int>(files.size()), switchRounds, [&](int i) { ApplyLanguageFile(w, files[i]); });
  }
  if (idleMs <= 0) return 0;
  double cpu0 = CpuMs();
  auto t0 = std::chrono::steady_clock::now();
  w.SetTimer(1, idleMs);
  loop.Run();
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("idle %.3f %.1f\n", CpuMs() - cpu0, wall);
  return 0;
}

// The first output line starting with `prefix` (log lines are skipped); "" on time-out.
std::string ReadPrefixed(testing_support::OutputChild& child, const std::string& prefix, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !child.ReadLine(line, static_cast<int>(left))) return "";
    if (line.rfind(prefix, 0) == 0) return line;
  }
}

void Measure(const std::string& self, const std::string& mode, const std::string& zip, int runs,
             const std::vector<std::string>& env, const std::string& label) {
  std::vector<double> ms, cpu;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    testing_support::OutputChild p;
    p.Start({self, mode, zip, "0"}, env);
    std::string line = ReadPrefixed(p, "frame ", 30000);
    auto t1 = std::chrono::steady_clock::now();
    p.Wait(-1);
    if (line.empty()) {
      std::printf("%s: run %d produced no frame\n", label.c_str(), i);
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    long kb = 0;
    double cpuMs = 0;
    std::sscanf(line.c_str(), "frame %ld %lf", &kb, &cpuMs);
    rss = std::max(rss, kb);
    cpu.push_back(cpuMs);
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf(
      "%-18s start to first frame: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs); CPU of the child to its first "
      "frame: median %.1f ms; peak RSS %.1f MiB\n",
      label.c_str(), ms[ms.size() / 2], ms.front(), ms.back(), ms.size(), cpu[cpu.size() / 2], rss / 1024.0);
  testing_support::OutputChild p;
  p.Start({self, mode, zip, "5000", "5"}, env);
  ReadPrefixed(p, "frame ", 30000);
  std::string switches = ReadPrefixed(p, "switch ", 60000);
  std::string idle = ReadPrefixed(p, "idle ", 30000);
  p.Wait(-1);
  double median = 0, slowest = 0, texts = 0, paint = 0, present = 0;
  size_t count = 0;
  if (std::sscanf(switches.c_str(), "switch %lf %lf %zu %lf %lf %lf", &median, &slowest, &count, &texts, &paint,
                  &present) == 6)
    std::printf(
        "%-18s language switch: median %.2f ms, max %.2f ms (%zu switches); medians of its parts: texts %.2f ms, "
        "whole-window paint %.2f ms, copy to the host %.2f ms\n",
        label.c_str(), median, slowest, count, texts, paint, present);
  double idleCpu = 0, wall = 1;
  if (std::sscanf(idle.c_str(), "idle %lf %lf", &idleCpu, &wall) == 2)
    std::printf("%-18s idle shown window: %.2f ms CPU in %.0f ms = %.3f %% CPU\n", label.c_str(), idleCpu, wall,
                100.0 * idleCpu / wall);
}

// The machine is shared: every figure goes with the load it was measured under.
void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--child")
    return Child(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
  if (argc >= 4 && std::string(argv[1]) == "--wizard-child")
    return WizardChild(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
  std::string zip = argc > 1 ? argv[1] : UI_BENCH_SKIN_ZIP;
  int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  std::string self = "/proc/self/exe";
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) self.assign(path, static_cast<size_t>(n));

  // The wizard keeps settings: a folder of its own, removed at the end.
  char settings[] = "/tmp/ui-bench-XXXXXX";
  if (!mkdtemp(settings)) return 1;
  const std::string settingsEnv = std::string("SETUP_SETTINGS_DIR=") + settings;
  auto removeSettings = [&] {
    std::error_code ec;
    std::filesystem::remove_all(settings, ec);
  };
  // Each window on one host at scale 1 and 2.
  auto measureHost = [&](const std::vector<std::string>& hostEnv, const std::string& host) {
    for (const char* scale : {"1", "2"})
      for (const auto& [mode, window] : {std::pair{"--child", "toolkit"}, std::pair{"--wizard-child", "wizard"}}) {
        std::vector<std::string> env = hostEnv;
        env.push_back(std::string("SETUP_SCALE=") + scale);
        env.push_back(settingsEnv);
        Measure(self, mode, zip, runs, env, std::string(window) + " " + host + "@" + scale);
      }
  };
  PrintLoad("before");
  measureHost({"SETUP_UI_HOST=headless"}, "headless");
  PrintLoad("after headless");

  // SDL under an X server of our own, with a screen that holds the scale-2 window whole
  // (a smaller one would leave part of it off the screen, uncopied).
  int fds[2];
  if (pipe(fds) != 0) return 1;
  testing_support::OutputChild xvfb;
  bool started =
      xvfb.Start({"Xvfb", "-displayfd", "3", "-screen", "0", "2600x1600x24", "-nolisten", "tcp"}, {}, fds[1]);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    std::printf("sdl: Xvfb not installed, skipped\n");
    removeSettings();
    return 0;
  }
  std::string buffer, display;
  bool reported = testing_support::ReadLine(fds[0], buffer, display, 20000);
  close(fds[0]);
  if (reported && !display.empty()) {
    // No AT-SPI bus: nothing of the accessibility layer may start.
    measureHost({"DISPLAY=:" + display, "SETUP_UI_HOST=sdl", "DBUS_SESSION_BUS_ADDRESS=", "AT_SPI_BUS_ADDRESS="},
                "sdl");
    PrintLoad("after sdl");
    // The same with a session bus and the AT-SPI bus on it (a screen reader's desktop):
    // the windows are exposed once the first frame is shown.
    testing_support::OutputChild bus, launcher;
    std::string address;
    if (access("/usr/libexec/at-spi-bus-launcher", X_OK) == 0 &&
        bus.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}) && bus.ReadLine(address, 10000) &&
        !address.empty()) {
      const std::string busEnv = "DBUS_SESSION_BUS_ADDRESS=" + address;
      launcher.Start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, {busEnv});
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the AT-SPI bus comes up
      measureHost({"DISPLAY=:" + display, "SETUP_UI_HOST=sdl", busEnv, "AT_SPI_BUS_ADDRESS="}, "sdl+at-spi");
      PrintLoad("after sdl with an AT-SPI bus");
      launcher.Stop();
    } else {
      std::printf("sdl+at-spi: dbus-daemon or at-spi2-core not installed, skipped\n");
    }
    bus.Stop();
  }
  xvfb.Stop();
  removeSettings();
  return 0;
}
