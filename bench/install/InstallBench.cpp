// Time from the install click to the installer's start for a large signed installer
// served on 127.0.0.1, against the download alone and the sum of its parts (the
// download, the MD5 pass and the signature check as separate passes), and the time from
// the download's last byte to the installer's start. Usage:
//   install_bench [size MiB] [runs] [www folder base URL]
// With a folder and its URL (nginx, bench/install/run.sh) the installer is served from
// there; otherwise from the tests' own server. DROP_CACHES=1 in the environment drops
// the page cache (as root) once the last byte is in, before the verification.
// SHA256=1 puts the installer's SHA-256 into the reply (checked beside the MD5).
// LINE_BYTES_PER_SECOND=N serves the tests' server's answers over a line of N bytes per
// second that all connections share (without a folder and URL only).
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeInstallWindow.h"
#include "SignFile.h"
#include "TestPki.h"
#include "ZipFixture.h"
#include "config/CConfigure.h"
#include "engine/DownLoadImpl.h"
#include "engine/DownloadDigests.h"
#include "install/InstallFlow.h"
#include "platform/Endpoints.h"
#include "platform/NetworkProbe.h"
#include "platform/Paths.h"
#include "platform/Signature.h"
#include "platform/SkinArchive.h"
#include "services/FuntionImpl.h"
#include "support/LocalServices.h"
#include "support/TestHttpServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool DropCachesWanted() {
  const char* value = std::getenv("DROP_CACHES");
  return value != nullptr && std::string(value) == "1";
}

// What the verification then finds is read from the disk, as on a machine whose page
// cache no longer holds the file.
// The time it takes (writing the fresh file out first) is the bench's, not the
// program's: it is left out of the figures.
double DropCaches() {
  const auto t0 = std::chrono::steady_clock::now();
  ::sync();
  std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The window of the bench: notes when the download's last byte is in. The download
// reports its progress every supervision pass (10 ms) until it ends, and its end is
// told by the run's state before a last report: the last report is taken for the last
// byte (up to one pass early).
class TimedWindow : public install_test::FakeInstallWindow {
 public:
  void OnDownloadProgress(std::int64_t downloaded, std::int64_t total) override {
    if (downloaded > 0) lastByte = Clock::now();
    FakeInstallWindow::OnDownloadProgress(downloaded, total);
  }
  void PostPipelineMessage(unsigned message, std::uintptr_t wParam) override {
    if (message == install::WM_VERIFY_START && DropCachesWanted()) dropSeconds += DropCaches();
    FakeInstallWindow::PostPipelineMessage(message, wParam);
  }
  Clock::time_point lastByte{};
  double dropSeconds = 0;
};

// MiB/s of one pass over the file (from the page cache) feeding `update`.
template <class Update>
double PassSpeed(const fs::path& path, Update update) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  const auto t0 = Clock::now();
  int64_t total = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    update(block.data(), static_cast<size_t>(in.gcount()));
    total += in.gcount();
  }
  return static_cast<double>(total) / 1048576.0 / Seconds(Clock::now() - t0);
}

void PrintDigestSpeeds(const fs::path& path) {
  auto speedOf = [&](const EVP_MD* md) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    const double speed = PassSpeed(path, [&](const char* d, size_t n) { EVP_DigestUpdate(ctx, d, n); });
    EVP_MD_CTX_free(ctx);
    return speed;
  };
  PassSpeed(path, [](const char*, size_t) {});  // into the page cache
  const double md5 = speedOf(EVP_md5()), sha256 = speedOf(EVP_sha256());
  const auto t0 = Clock::now();
  DownloadDigests both(path.string());
  both.finish();
  const double together = static_cast<double>(fs::file_size(path)) / 1048576.0 / Seconds(Clock::now() - t0);
  std::printf("digest speeds from the page cache: MD5 %.0f MiB/s, SHA-256 %.0f MiB/s, both in one pass %.0f MiB/s\n",
              md5, sha256, together);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

  char pattern[] = "/tmp/install-bench-XXXXXX";
  const fs::path work = ::mkdtemp(pattern);
  fs::create_directories(work / "tmp");
  ::setenv("TMPDIR", (work / "tmp").c_str(), 1);
  ::setenv("SETUP_SETTINGS_DIR", work.c_str(), 1);
  ::setenv("HOME", work.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  platform::SetNetworkProbe([] { return true; });

  // A throwaway root the run trusts and an installer signed under it.
  using services_test::MakeCert;
  const auto root = MakeCert(work, "root", {.commonName = "Bench Root", .ca = true, .notAfterDays = 3650}, nullptr);
  const auto signer = MakeCert(work, "signer", {.commonName = "Bench Publisher"}, &root);
  // The root travels in the skin, as a release's roots do.
  platform::SkinArchive::Instance().LoadFromMemory(
      foundation_test::MakeZip({{std::string(platform::TRUST_ANCHOR_FOLDER) + "bench-root.pem", root.certPem}}));
  std::string installer = ReadAll(SAMPLE_INSTALLER);
  std::string payload = "product=Bench Product\n\n";
  payload.resize(payload.size() + static_cast<size_t>(sizeMiB) * 1024 * 1024);
  for (size_t i = 23; i < payload.size(); ++i) payload[i] = testing_support::PatternByte(static_cast<int64_t>(i));
  installer += payload;
  for (int i = 0; i < 8; ++i) installer += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
  installer += "QMPAYLD1";
  payload.clear();
  payload.shrink_to_fit();
  const fs::path signedPath = work / "installer.bin";
  std::ofstream(signedPath, std::ios::binary) << installer;
  installer.clear();
  installer.shrink_to_fit();
  if (const std::string error = signfile::Sign({signedPath, signedPath, signer.cert, signer.key, ""}); !error.empty()) {
    std::fprintf(stderr, "signing failed: %s\n", error.c_str());
    return 1;
  }
  const std::string md5 = CDownLoadImpl::fileMd5(signedPath.string());
  const char* withSha256 = std::getenv("SHA256");
  const std::string sha256 =
      withSha256 && std::string(withSha256) == "1" ? CDownLoadImpl::fileSha256(signedPath.string()) : "";

  testing_support::TestHttpServer files;
  std::string url;
  if (argc > 4) {
    const fs::path served = fs::path(argv[3]) / "BenchProduct_setup.exe";
    fs::copy_file(signedPath, served, fs::copy_options::overwrite_existing);
    fs::permissions(served, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    url = std::string(argv[4]) + "/BenchProduct_setup.exe";
  } else {
    testing_support::TestResource served = testing_support::TestResource::Body(ReadAll(signedPath));
    // A line that all connections share, at this many bytes per second.
    if (const char* line = std::getenv("LINE_BYTES_PER_SECOND")) served.totalBytesPerSecond = std::atoll(line);
    files.Set("/files/BenchProduct_setup.exe", std::move(served));
    url = files.Url("/files/BenchProduct_setup.exe");
  }
  fs::remove(signedPath);
  testing_support::UpdateService update;
  testing_support::AlertService alert;
  update.SetReply(testing_support::DownloaderReply({{"Software_name", "Bench Product"},
                                                    {"Software_version", "1.0"},
                                                    {"Download_url", url},
                                                    {"Extra_download_url", url},
                                                    {"Md5", md5},
                                                    {"Sha256", sha256},
                                                    {"Filesize", "0"}}));
  platform::OverrideEndpoint("update_service", update.Url());
  platform::OverrideEndpoint("alert_service", alert.Endpoint());
  const std::string labels =
      "<Window><VerticalLayout name=\"Product_config\"><Label name=\"Software_name\" text=\"Bench Product\"/>"
      "<Label name=\"Extra_download_url\" text=\"" +
      url +
      "\"/><Label name=\"Downloader_id\" text=\"1\"/>"
      "</VerticalLayout></Window>";
  ArchiveLabelSource layout(labels);
  // The flow's work folder lies in the private temporary folder.
  const fs::path workFolder = fs::path(platform::TempPath()) / "BenchProduct_setup";

  std::vector<double> flowTimes, afterLastByte, partTimes, downloadTimes, md5Times, signatureTimes;
  // The flow: click to installer start.
  auto measureFlow = [&]() -> bool {
    {
      fs::remove_all(workFolder);
      TimedWindow window;
      window.SetInstallFolder((work / "installed").string());
      CConfigure configure(1, 1033, 1);
      Clock::time_point started{};
      install::FlowHooks hooks;
      hooks.localFlag = [](const std::string&) { return false; };
      hooks.openUrl = [](const std::string&) {};
      hooks.writeProductLanguage = [] { return true; };
      hooks.waitInstaller = [&started](platform::ChildProcess& child, int64_t ms) {
        if (started == Clock::time_point{}) started = Clock::now();
        return child.Wait(ms);
      };
      install::InstallFlow flow(window, configure, layout, hooks);
      // The window asks the update service as soon as it exists, and the user reads
      // the page before clicking: the answer is in by the click.
      flow.AsyncGetCbsInfoThreadFunc();
      const auto click = Clock::now();
      if (flow.BeginInstallTask() != 0) return false;
      const unsigned end = window.RunUntilEnd(flow, std::chrono::seconds(600));
      flow.WaitForThreads(600000);
      if (end != install::WM_INSTALL_DONE || started == Clock::time_point{}) {
        std::fprintf(stderr, "flow ended with message %u\n", end);
        return false;
      }
      flowTimes.push_back(Seconds(started - click) - window.dropSeconds);
      afterLastByte.push_back(Seconds(started - window.lastByte) - window.dropSeconds);
    }
    return true;
  };
  // The parts alone.
  auto measureParts = [&]() -> bool {
    {
      fs::remove_all(workFolder);
      fs::create_directories(workFolder);
      const std::string target = (workFolder / "alone.exe").string();
      std::string report;
      const auto t0 = Clock::now();
      if (CDownLoadImpl::SuperDownloadFile(url, target, report) != EC_SUCCESS) return false;
      const auto downloaded = Clock::now();
      if (partTimes.empty()) PrintDigestSpeeds(target);
      if (DropCachesWanted()) DropCaches();
      const auto t1 = Clock::now();
      if (CDownLoadImpl::fileMd5(target) != md5) return false;
      const auto t2 = Clock::now();
      if (!FuntionImpl::VerifyEmbeddedSignature(target)) return false;
      const auto t3 = Clock::now();
      downloadTimes.push_back(Seconds(downloaded - t0));
      md5Times.push_back(Seconds(t2 - t1));
      signatureTimes.push_back(Seconds(t3 - t2));
      partTimes.push_back(Seconds(downloaded - t0) + Seconds(t3 - t1));
    }
    return true;
  };
  for (int run = 0; run < runs; ++run) {
    // Alternate the order, so neither side always meets a warm or a cold page cache.
    const bool ok = run % 2 == 0 ? measureFlow() && measureParts() : measureParts() && measureFlow();
    if (!ok) return 1;
    std::printf(
        "run %d: flow %.3f s (last byte to installer start %.3f s), parts %.3f s (download %.3f, md5 %.3f, "
        "signature %.3f)\n",
        run + 1, flowTimes.back(), afterLastByte.back(), partTimes.back(), downloadTimes.back(), md5Times.back(),
        signatureTimes.back());
  }
  const double flow = Median(flowTimes), parts = Median(partTimes), download = Median(downloadTimes);
  std::printf(
      "%lld MiB, %d runs, medians: click to installer start %.3f s (%.2f x the download alone), last byte to "
      "installer start %.3f s; download %.3f + md5 %.3f + signature %.3f = %.3f s\n",
      static_cast<long long>(sizeMiB), runs, flow, flow / download, Median(afterLastByte), download, Median(md5Times),
      Median(signatureTimes), parts);
  fs::remove_all(work);
  return 0;
}
