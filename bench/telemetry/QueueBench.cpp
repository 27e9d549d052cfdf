// Cost of queuing one analytics event while the network is slow: the collector and
// the GA4 endpoint answer after 2 s, so the sender thread is always busy and every
// call must return without waiting for it.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/SingleUserLog.h"
#include "weblog/IWebLog.h"

namespace {

// Points both telemetry endpoints at the local server whose base address it is given; every other
// endpoint name gets an empty string. The machine identifiers are fixed, so runs don't depend on
// the computer they run on.
class BenchHost final : public weblog::DefaultHost {
 public:
  explicit BenchHost(std::string base) : base_(std::move(base)) {}
  std::string Endpoint(const std::string& name) override {
    if (name == "ga4_collect") return base_ + "/g/collect";
    if (name == "collector") return base_ + "/collect";
    return {};
  }
  std::string VolumeSerial() override { return "1A2B3C4D"; }
  std::string VolumeGuid() override { return "bench-volume"; }
  std::string MacAddress() override { return "0011223344AA"; }
  std::filesystem::path ModuleDir() override { return {}; }

 private:
  std::string base_;
};

// Constant answers keep system queries out of the timed calls, while the web log still comes from
// the real CreateExportObj and goes back through its matching DestroyExportObj.
class BenchEnvironment final : public ITelemetryEnvironment {
 public:
  bool AutoRun() override { return false; }
  std::string ModuleFileName() override { return "Setup_bench01.exe"; }
  std::string ToolsVersion() override { return "2.5.0.1"; }
  std::string OSVersion() override { return "Debian GNU/Linux 12 (bookworm)"; }
  bool IsWow64() override { return true; }
  std::string SystemLanguageName() override { return "English_United States"; }
  std::string ChannelType(int) override { return "SEO"; }
  std::string ChannelName(int siteId, const std::string&) override { return std::to_string(siteId); }
  std::string MeasurementId() override { return "G-BENCH00000"; }
  IWebLog* CreateWebLog() override { return CreateExportObj(); }
  void DestroyWebLog(IWebLog* log) override { DestroyExportObj(log); }
};

struct Stats {
  double median, p90, p99, max;
};

// Takes its own copy to sort. A quantile is the element at q times the size, rounded down: with
// 2000 samples p99 is us[1980]. The clamp keeps q = 1 in range, but an empty vector would not
// work, which main rules out by measuring at least 10 calls.
Stats Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * us.size()))]; };
  return {at(0.5), at(0.9), at(0.99), us.back()};
}

// Times each call separately. The duration is computed before push_back stores it, so the vector's
// own work stays outside the sample.
template <class Call>
Stats Measure(int count, Call call) {
  std::vector<double> us;
  us.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call(i);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return Summarise(us);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  // Atomic because the server's handler threads read it while main changes it.
  std::atomic<int> delayMs{2000};
  httplib::Server server;
  auto slow = [&](const httplib::Request& request, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    response.status = request.path == "/g/collect" ? 204 : 200;
  };
  server.Post(".*", slow);
  server.Get(".*", slow);
  const int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until stop(), so it needs its own thread; the port is already known
  // from the bind.
  std::thread serverThread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  BenchHost host("http://127.0.0.1:" + std::to_string(port));
  weblog::SetHost(&host);
  Stats ga4{}, funnel{};
  {
    CSingleUserLog queue(std::make_shared<BenchEnvironment>());
    queue.SetBaseInfo(1, "1.0", "Editor", "https://dl.example/Editor_setup.exe", true, "", 4301);
    // Let the sender thread start its first slow exchange.
    queue.AddUserLog("Bench", "Warmup", "", false);
    // Far shorter than the 2 s answer, so an exchange begun by the warm-up event is still waiting
    // when measuring starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ga4 = Measure(count, [&](int i) { queue.AddUserLog("Download", "2.DownStart", "First", false); });
    funnel = Measure(count, [&](int i) {
      queue.AddUserLog_funnel("CoreFuncEvent", "Download", i, "Download", "2.DownStart", "First", false, false);
    });
    // Drain quickly so the run ends.
    delayMs = 0;
    // The delay is already zero here, so requests arriving from now on are answered at once; one
    // already sleeping still finishes its 2 s.
    queue.WaitThreadForExit();
  }
  // Done after the queue is destroyed and before host goes out of scope, so no dangling pointer
  // stays registered.
  weblog::SetHost(nullptr);
  server.stop();
  serverThread.join();

  std::printf("AddUserLog(bWait=false), collector answering after 2 s, %d calls\n", count);
  std::printf("  GA4 event:    median %.2f us, p90 %.2f us, p99 %.2f us, max %.2f us\n", ga4.median, ga4.p90, ga4.p99,
              ga4.max);
  std::printf("  funnel event: median %.2f us, p90 %.2f us, p99 %.2f us, max %.2f us\n", funnel.median, funnel.p90,
              funnel.p99, funnel.max);
  // Both medians must be strictly below 50 us; the slow tails don't count, and a miss doesn't
  // change the exit code.
  std::printf("  target: median under 50 us -> %s\n", ga4.median < 50 && funnel.median < 50 ? "met" : "NOT met");
  return 0;
}
