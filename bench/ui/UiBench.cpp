// ui_bench [SKIN_ZIP] [RUNS]
// Starts itself RUNS times as a child that loads the skin archive, builds the main
// window (eight layout files and the English language file), paints and presents its
// first frame; reports start-to-first-frame times, peak memory, and the CPU an idle shown
// window uses over five seconds. Headless always; SDL too when Xvfb is installed.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/SkinArchive.h"
#include "support/OutputChild.h"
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

int Child(const std::string& zip, int idleMs) {
  std::ifstream in(zip, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!platform::SkinArchive::Instance().LoadFromMemory(bytes.str())) {
    std::printf("error skin archive %s not readable\n", zip.c_str());
    return 1;
  }
  auto& loop = ui::MessageLoop::Instance();
  BenchWindow w;
  if (!w.Create("InstallMainWnd.xml")) return 1;
  // The language texts, as the window applies them at start.
  if (auto lang = ui::ParseSkinFile(ui::CurrentSkinSource(), "language/language_english.xml"); lang && lang->root) {
    if (auto* page = dynamic_cast<ui::Container*>(lang->root->FindControl("install_page")))
      for (size_t i = 0; i < page->Count(); ++i)
        if (ui::Control* c = w.FindControl(page->At(i)->Name())) c->SetText(page->At(i)->Text());
  }
  w.Show();
  loop.RunUntilIdle();  // lays out, paints and presents the first frame
  std::printf("frame %ld %.1f\n", PeakRssKb(), CpuMs());
  std::fflush(stdout);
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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !child.ReadLine(line, static_cast<int>(left))) return "";
    if (line.rfind(prefix, 0) == 0) return line;
  }
}

void Measure(const std::string& self, const std::string& zip, int runs, const std::vector<std::string>& env, const char* label) {
  std::vector<double> ms, cpu;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    testing_support::OutputChild p;
    p.Start({self, "--child", zip, "0"}, env);
    std::string line = ReadPrefixed(p, "frame ", 30000);
    auto t1 = std::chrono::steady_clock::now();
    p.Wait(-1);
    if (line.empty()) {
      std::printf("%s: run %d produced no frame\n", label, i);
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
  std::printf("%-9s start to first frame: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs); CPU of the child to its first "
              "frame: median %.1f ms; peak RSS %.1f MiB\n",
              label, ms[ms.size() / 2], ms.front(), ms.back(), ms.size(), cpu[cpu.size() / 2], rss / 1024.0);
  testing_support::OutputChild p;
  p.Start({self, "--child", zip, "5000"}, env);
  ReadPrefixed(p, "frame ", 30000);
  std::string idle = ReadPrefixed(p, "idle ", 30000);
  p.Wait(-1);
  double idleCpu = 0, wall = 1;
  if (std::sscanf(idle.c_str(), "idle %lf %lf", &idleCpu, &wall) == 2)
    std::printf("%-9s idle shown window: %.2f ms CPU in %.0f ms = %.3f %% CPU\n", label, idleCpu, wall, 100.0 * idleCpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--child") return Child(argv[2], std::atoi(argv[3]));
  std::string zip = argc > 1 ? argv[1] : UI_BENCH_SKIN_ZIP;
  int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  std::string self = "/proc/self/exe";
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) self.assign(path, static_cast<size_t>(n));

  Measure(self, zip, runs, {"SETUP_UI_HOST=headless"}, "headless");

  // SDL under an X server of our own.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  testing_support::OutputChild xvfb;
  bool started = xvfb.Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, fds[1]);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    std::printf("sdl: Xvfb not installed, skipped\n");
    return 0;
  }
  std::string buffer, display;
  bool reported = testing_support::ReadLine(fds[0], buffer, display, 20000);
  close(fds[0]);
  if (reported && !display.empty()) Measure(self, zip, runs, {"DISPLAY=:" + display, "SETUP_UI_HOST=sdl"}, "sdl/Xvfb");
  xvfb.Stop();
  return 0;
}
