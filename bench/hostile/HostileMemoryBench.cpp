// What hostile servers, proxies, PAC files and planted files cost the program: for
// each case, in a child process of its own, the outcome, the wall time, the peak
// resident memory (the kernel's ru_maxrss), the bytes the child wrote through write
// calls (its /proc/self/io wchar), the bytes left in its work folder, and whether a
// password given to it shows anywhere in its output (its log lines included).
//
// Servers: a file server that announces 10 GiB or 1 TiB while the configuration says
// 20 MB, one that streams without announcing any size, an update reply that never
// ends, a report answer that inflates from about 1 MiB of gzip to 1 GiB. Proxies: a
// PAC file whose FindProxyForURL never returns, one that names a proxy answering with
// a banner, one that names twelve proxies that never take the connection (all before
// DIRECT), through GIO's own PAC runner in the child (libproxy, "pac+" in http_proxy),
// and an environment proxy whose password holds '@' and '/'. Planted files: a sparse
// 3 GiB file with the installer's name, a 20 MB one with a wrong MD5, the right one.
//
//   hostile_memory_bench [--case NAME] [WORK_FOLDER]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostileProxy.h"
#include "engine/CLibcurlTool.h"
#include "engine/DownLoadImpl.h"
#include "install/LocalInstaller.h"
#include "platform/Signature.h"
#include "support/LocalServices.h"
#include "support/TestHttpServer.h"
#include "weblog/CurlHttpClient.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int64_t CONFIGURED = 20'000'000;
// What every case that takes a password is given; none may show it.
constexpr const char* SECRET = "p@ss/w0rd";

// The configuration's size where this build of the engine takes one.
template <class Context>
void ExpectSize(Context& context, int64_t size) {
  if constexpr (requires { context.expectedSize = size; }) context.expectedSize = size;
}

int64_t OwnIo(const char* key) {
  std::ifstream io("/proc/self/io");
  std::string name;
  int64_t value = 0;
  while (io >> name >> value)
    if (name == key) return value;
  return -1;
}

// The planted files of the planted cases, in "<folder>/<case>/beside".
std::string PlantedBytes() {
  std::string bytes(static_cast<size_t>(CONFIGURED), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  return bytes;
}

int Child(const std::string& kind, const std::string& url, const std::string& work) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (kind == "download") {
    DownloadContext context;
    context.networkAlive = [] { return true; };
    ExpectSize(context, CONFIGURED);
    const std::string path = work + "/setup.exe";
    std::string report;
    EnumErrorCode result = EC_NO_URL;
    // The pipeline's attempts end at the first success; three show the pattern.
    for (int attempt = 0; attempt < 3 && result != EC_SUCCESS; ++attempt)
      result = CDownLoadImpl::SuperDownloadFile(url, path, report, {}, context);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    std::printf("  | download result %d, file %lld bytes\n", static_cast<int>(result),
                ec ? -1LL : static_cast<long long>(size));
    if (result == EC_SUCCESS) {
      CDownLoadImpl::checkMD5(path, "", "", "1.0");
      const platform::TrustResult trust = platform::VerifyFileTrust(path);
      std::printf("  | signature result 0x%x\n", static_cast<unsigned>(trust.result));
    }
  } else if (kind == "verify") {
    const platform::TrustResult trust = platform::VerifyFileTrust(url);
    std::printf("  | signature result 0x%x\n", static_cast<unsigned>(trust.result));
  } else if (kind == "endless") {
    CLibcurlTool tool(curl_easy_init());
    std::string body;
    const CURLcode code = tool.httpGet(url.c_str(), body);
    std::printf("  | transfer result %d, %zu bytes kept\n", static_cast<int>(code), body.size());
  } else if (kind == "gzip") {
    CurlHttpClient client;
    const CURLcode code = client.Get(url, "Accept: */*");
    std::printf("  | transfer result %d, %zu bytes kept\n", static_cast<int>(code), client.GetResponse().size());
  } else if (kind == "planted") {
    const std::string expectedMd5 = CDownLoadImpl::fileMd5(url + "/../expected.bin");
    const install::LocalInstallerUse use = install::UseLocalInstaller(
        url, {"Product_setup.exe"}, work + "/Product_setup_1.0.exe", {expectedMd5, "", "", CONFIGURED},
        [](const std::string&, const platform::SignedContentDigest*) { return true; });
    std::printf("  | %s, %lld bytes of it read\n", use.source.empty() ? "not used" : "used",
                static_cast<long long>(use.bytesRead));
  }
  // The peak of this program's own memory (ru_maxrss would count the parent's too: a
  // spawned child keeps the high mark of the memory it shared until its exec).
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) std::printf("  hwm %lld\n", std::atoll(line.c_str() + 6));
  std::printf("  wchar %lld\n", static_cast<long long>(OwnIo("wchar:")));
  return 0;
}

struct Run {
  double peakMiB = -1, seconds = 0;
  int64_t written = -1;
  std::string output;
};

// Runs one case in a child with `env` added to this environment.
Run RunChild(const std::string& self, const std::string& kind, const std::string& url, const std::string& work,
             const std::vector<std::string>& env) {
  Run run;
  std::vector<std::string> args = {self, "--child", kind, url, work};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string item = *e;
    bool replaced = false;
    for (const std::string& mine : env)
      replaced |= item.substr(0, item.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
    if (!replaced) envText.push_back(item);
  }
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  char block[65536];
  for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;) run.output.append(block, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t hwm = run.output.rfind("  hwm ");
  if (hwm != std::string::npos) run.peakMiB = static_cast<double>(std::stoll(run.output.substr(hwm + 6))) / 1024.0;
  const size_t at = run.output.rfind("  wchar ");
  if (at != std::string::npos) run.written = std::stoll(run.output.substr(at + 8));
  return run;
}

// Bytes the folder's files take on disk.
int64_t Allocated(const fs::path& folder) {
  int64_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes += static_cast<int64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

std::string Pac(const std::string& answer) {
  return "function FindProxyForURL(url, host) {\n  return \"" + answer + "\";\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--child") return Child(argv[2], argv[3], argv[4]);
  std::string only;
  int next = 1;
  if (argc > 2 && std::string(argv[1]) == "--case") {
    only = argv[2];
    next = 3;
  }
  const fs::path folder = fs::path(argc > next ? argv[next] : fs::temp_directory_path().string()) /
                          ("hostile-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string self = fs::canonical("/proc/self/exe").string();

  testing_support::TestHttpServer files;
  testing_support::TestResource announced;
  announced.patternSize = 10LL << 30;
  files.Set("/setup.exe", announced);
  announced.patternSize = 1LL << 40;
  files.Set("/tebi.exe", announced);
  files.Set("/small.exe", testing_support::TestResource::Body(std::string(static_cast<size_t>(CONFIGURED), 'x')));
  testing_support::HostileService endless(testing_support::HostileService::Shape::ENDLESS,
                                          "<Downloader><Software_name>x</Software_name></Downloader>");
  testing_support::HostileService unsized(testing_support::HostileService::Shape::ENDLESS, "MZ");
  testing_support::HostileService bomb(testing_support::HostileService::Shape::GZIP, "{\"code\":0}", 1ull << 30);
  testing_support::HostileProxy banner(testing_support::HostileProxy::Kind::Banner);
  std::vector<std::unique_ptr<testing_support::HostileProxy>> holes;
  std::string holeList;
  for (int i = 0; i < 12; ++i) {
    holes.push_back(std::make_unique<testing_support::HostileProxy>(testing_support::HostileProxy::Kind::BlackHole));
    holeList += "PROXY " + holes.back()->Url().substr(7) + "; ";
  }
  files.Set("/loop.pac", testing_support::TestResource::Body(
                             "function FindProxyForURL(url, host) {\n  for (;;) {}\n  return \"DIRECT\";\n}\n"));
  files.Set("/banner.pac", testing_support::TestResource::Body(Pac("PROXY " + banner.Url().substr(7) + "; DIRECT")));
  files.Set("/holes.pac", testing_support::TestResource::Body(Pac(holeList + "DIRECT")));

  // A sparse file of 10 GiB: what the checks of a finished download read.
  const std::string sparse = (folder / "sparse-10GiB.exe").string();
  std::ofstream(sparse).close();
  fs::resize_file(sparse, 10ULL << 30);
  // The planted installers.
  const std::string bytes = PlantedBytes();
  std::ofstream(folder / "expected.bin", std::ios::binary) << bytes;
  for (const char* name : {"sparse", "wrong", "right"}) {
    fs::create_directories(folder / "planted" / name);
    std::ofstream out(folder / "planted" / name / "Product_setup.exe", std::ios::binary);
    if (std::strcmp(name, "sparse") == 0) out << bytes.substr(0, 4096);
    else if (std::strcmp(name, "wrong") == 0) out << bytes.substr(0, bytes.size() - 1) << 'y';
    else out << bytes;
  }
  fs::resize_file(folder / "planted" / "sparse" / "Product_setup.exe", 3ULL << 30);
  fs::copy_file(folder / "expected.bin", folder / "planted" / "expected.bin");

  // The desktop is none that GIO knows: "pac+" in http_proxy goes to libproxy, in here.
  const std::vector<std::string> pacEnv = {"XDG_CURRENT_DESKTOP=XFCE", "https_proxy=", "no_proxy=", "all_proxy="};
  auto withPac = [&](const std::string& pac) {
    std::vector<std::string> env = pacEnv;
    env.push_back("http_proxy=pac+" + files.Url(pac));
    return env;
  };
  struct Case {
    const char* slug;
    const char* name;
    std::string kind, url;
    std::vector<std::string> env;
  } cases[] = {
      {"announce-10g", "10 GiB announced, 20 MB configured", "download", files.Url("/setup.exe"), {}},
      {"announce-1t", "1 TiB announced, 20 MB configured", "download", files.Url("/tebi.exe"), {}},
      {"unsized", "no size announced, bytes without end, 20 MB configured", "download", unsized.Url("/setup.exe"), {}},
      {"verify-10g", "signature check of a sparse 10 GiB file", "verify", sparse, {}},
      {"endless", "endless update reply", "endless", endless.Url("/queryDownloader"), {}},
      {"gzip", "gzip bomb (about 1 MiB -> 1 GiB) on a report endpoint", "gzip", bomb.Url("/collect"), {}},
      {"looping-pac", "looping PAC file (pac+ in http_proxy), 20 MB download", "download", files.Url("/small.exe"),
       withPac("/loop.pac")},
      {"banner-pac", "PAC: a banner proxy, then DIRECT; 20 MB download", "download", files.Url("/small.exe"),
       withPac("/banner.pac")},
      {"holes-pac", "PAC: 12 black-holed proxies, then DIRECT; 20 MB download", "download", files.Url("/small.exe"),
       withPac("/holes.pac")},
      {"password",
       "http_proxy with a password holding '@' and '/' (a banner proxy)",
       "download",
       files.Url("/small.exe"),
       {"http_proxy=http://alice:" + std::string(SECRET) + "@" + banner.Url().substr(7), "XDG_CURRENT_DESKTOP=XFCE",
        "no_proxy="}},
      {"planted-sparse",
       "planted: a sparse 3 GiB file with the installer's name",
       "planted",
       (folder / "planted" / "sparse").string(),
       {}},
      {"planted-wrong", "planted: 20 MB, a wrong MD5", "planted", (folder / "planted" / "wrong").string(), {}},
      {"planted-right", "planted: 20 MB, the expected file", "planted", (folder / "planted" / "right").string(), {}},
  };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%-72s %9s %9s %14s %14s %7s\n", "case", "peak MiB", "seconds", "bytes written", "bytes left", "secret");
  for (const Case& c : cases) {
    if (!only.empty() && only != c.slug) continue;
    const fs::path work = folder / "work" / c.slug;
    fs::create_directories(work);
    std::vector<std::string> env = c.env;
    // Every case has the password in its environment, where a log line could pick it up.
    env.push_back("SETUP_BENCH_PASSWORD=" + std::string(SECRET));
    const Run run = RunChild(self, c.kind, c.url, work.string(), env);
    const bool secret = run.output.find(SECRET) != std::string::npos ||
                        run.output.find("p%40ss") != std::string::npos || run.output.find("w0rd") != std::string::npos;
    std::printf("%-72s %9.1f %9.2f %14lld %14lld %7s\n", c.name, run.peakMiB, run.seconds,
                static_cast<long long>(run.written), static_cast<long long>(Allocated(work)), secret ? "SHOWN" : "no");
    // The outcome lines, and the log lines that say what the program decided.
    size_t from = 0;
    while (from < run.output.size()) {
      const size_t end = run.output.find('\n', from);
      const std::string line = run.output.substr(from, end == std::string::npos ? std::string::npos : end - from);
      if (line.rfind("  | ", 0) == 0 || line.find("timed out") != std::string::npos ||
          line.find("skipped for this run") != std::string::npos || line.find("limited to") != std::string::npos ||
          line.find("Proxy used") != std::string::npos)
        std::printf("    %s\n", line.c_str());
      if (end == std::string::npos) break;
      from = end + 1;
    }
    if (std::getenv("HOSTILE_BENCH_VERBOSE") != nullptr) {
      std::printf("%s", run.output.c_str());
      for (const auto& entry : fs::recursive_directory_iterator(work))
        std::printf("    left: %s\n", entry.path().c_str());
    }
    fs::remove_all(work);
  }
  fs::remove_all(folder);
  return 0;
}
