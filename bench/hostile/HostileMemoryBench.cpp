// Peak resident memory of the program's client code against servers that send more
// than they should: a download whose server announces 10 GiB while the configuration
// says 20 MB (the attempt, then the checks a finished file gets), an update reply that
// never ends, and a report answer that inflates from about 1 MiB of gzip to 1 GiB.
// Each case runs in a child process of its own; its peak is the kernel's ru_maxrss.
//
//   hostile_memory_bench [WORK_FOLDER]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/CLibcurlTool.h"
#include "engine/DownLoadImpl.h"
#include "platform/Signature.h"
#include "support/LocalServices.h"
#include "support/TestHttpServer.h"
#include "weblog/CurlHttpClient.h"

extern char** environ;

namespace {

constexpr int64_t ANNOUNCED = 10LL << 30;
constexpr int64_t CONFIGURED = 20'000'000;

// The configuration's size where this build of the engine takes one.
template <class Context>
void ExpectSize(Context& context, int64_t size) {
  if constexpr (requires { context.expectedSize = size; }) context.expectedSize = size;
}

int Child(const std::string& kind, const std::string& url, const std::string& folder) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (kind == "announce") {
    DownloadContext context;
    context.networkAlive = [] { return true; };
    ExpectSize(context, CONFIGURED);
    const std::string path = folder + "/announced.exe";
    std::string report;
    EnumErrorCode result = EC_NO_URL;
    // The pipeline's attempts end at the first success; three show the pattern.
    for (int attempt = 0; attempt < 3 && result != EC_SUCCESS; ++attempt)
      result = CDownLoadImpl::SuperDownloadFile(url, path, report, {}, context);
    std::printf("  download result %d\n", static_cast<int>(result));
    if (result == EC_SUCCESS) {
      CDownLoadImpl::checkMD5(path, "", "", "1.0");
      const platform::TrustResult trust = platform::VerifyFileTrust(path);
      std::printf("  signature result 0x%x\n", static_cast<unsigned>(trust.result));
    }
    std::error_code ec;
    for (const char* suffix : {"", ".xml", ".db"}) std::filesystem::remove(path + suffix, ec);
  } else if (kind == "verify") {
    const platform::TrustResult trust = platform::VerifyFileTrust(url);
    std::printf("  signature result 0x%x\n", static_cast<unsigned>(trust.result));
  } else if (kind == "endless") {
    CLibcurlTool tool(curl_easy_init());
    std::string body;
    const CURLcode code = tool.httpGet(url.c_str(), body);
    std::printf("  transfer result %d, %zu bytes kept\n", static_cast<int>(code), body.size());
  } else if (kind == "gzip") {
    CurlHttpClient client;
    const CURLcode code = client.Get(url, "Accept: */*");
    std::printf("  transfer result %d, %zu bytes kept\n", static_cast<int>(code), client.GetResponse().size());
  }
  return 0;
}

// Runs one case in a child; returns its peak resident memory in MiB.
double RunChild(const std::string& self, const std::string& kind, const std::string& url, const std::string& folder,
                double& seconds) {
  std::vector<std::string> args = {self, "--child", kind, url, folder};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--child") return Child(argv[2], argv[3], argv[4]);
  const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  testing_support::TestHttpServer files;
  testing_support::TestResource announced;
  announced.patternSize = ANNOUNCED;
  files.Set("/setup.exe", announced);
  testing_support::HostileService endless(testing_support::HostileService::Shape::ENDLESS,
                                          "<Downloader><Software_name>x</Software_name></Downloader>");
  testing_support::HostileService bomb(testing_support::HostileService::Shape::GZIP, "{\"code\":0}", 1ull << 30);
  // A sparse file of the announced size: what the checks of a finished download read.
  const std::string sparse = folder + "/sparse-10GiB.exe";
  std::ofstream(sparse).close();
  std::filesystem::resize_file(sparse, ANNOUNCED);

  struct Case {
    const char* name;
    std::string kind, url;
  } cases[] = {
      {"10 GiB announced, 20 MB configured: download attempts (and checks if it finishes)", "announce",
       files.Url("/setup.exe")},
      {"signature check of a 10 GiB file", "verify", sparse},
      {"endless update reply", "endless", endless.Url("/queryDownloader")},
      {"gzip bomb (about 1 MiB -> 1 GiB) on a report endpoint", "gzip", bomb.Url("/collect")},
  };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%-80s %12s %9s\n", "case", "peak MiB", "seconds");
  for (const auto& c : cases) {
    std::printf("%s\n", c.name);
    double seconds = 0;
    const double peak = RunChild(self, c.kind, c.url, folder, seconds);
    std::printf("%-80s %12.1f %9.1f\n", "", peak, seconds);
  }
  std::filesystem::remove(sparse);
  return 0;
}
