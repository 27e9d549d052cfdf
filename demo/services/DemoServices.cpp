// The maker's web services, played on 127.0.0.1 for the demo and the end-to-end tests:
// the file server (HEAD, ranges, an optional per-connection rate), the update service,
// the alert service, the GA4 endpoint, the analytics collector, the reporting service,
// the geolocation service and the log upload. Every request is logged to
// <log>/<service>.log; <log>/counts.txt holds the requests per service and the file
// bytes served, rewritten after each request.
//
//   demo-services --port N --files DIR --reply FILE --log DIR
//                 [--services files,update,...] [--rate KIB_PER_S] [--port-file FILE]
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Options {
  int port = 0;
  fs::path files, reply, log, portFile;
  std::set<std::string> services{"files", "update", "alert", "ga4", "collector", "report", "geo", "upload"};
  int rateKiB = 0;
};

class Recorder {
 public:
  explicit Recorder(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

  void Record(const std::string& service, const httplib::Request& req, int status) {
    std::lock_guard lock(mutex_);
    ++counts_[service];
    std::ofstream out(dir_ / (service + ".log"), std::ios::app);
    out << req.method << ' ' << req.target << " -> " << status;
    if (auto range = req.get_header_value("Range"); !range.empty()) out << " (Range: " << range << ')';
    out << '\n';
    if (!req.body.empty()) out << "  body (" << req.body.size() << " bytes): " << Printable(req.body) << '\n';
    for (const auto& [name, file] : req.files)
      out << "  part " << name << (file.filename.empty() ? "" : " file " + file.filename) << " (" << file.content.size()
          << " bytes)\n";
    WriteCounts();
  }

  void AddServed(uint64_t bytes) {
    served_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (now - lastWrite_ > std::chrono::milliseconds(200)) WriteCounts();
  }

  void Flush() {
    std::lock_guard lock(mutex_);
    WriteCounts();
  }

 private:
  static std::string Printable(const std::string& body) {
    std::string text = body.substr(0, 4096);
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 32 && c != '\n') c = ' ';
    return body.size() > text.size() ? text + " ..." : text;
  }

  void WriteCounts() {
    lastWrite_ = std::chrono::steady_clock::now();
    const fs::path temp = dir_ / "counts.txt.tmp";
    {
      std::ofstream out(temp, std::ios::trunc);
      for (const auto& [service, count] : counts_) out << service << ' ' << count << '\n';
      out << "served_bytes " << served_.load() << '\n';
    }
    std::error_code ec;
    fs::rename(temp, dir_ / "counts.txt", ec);
  }

  fs::path dir_;
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::atomic<uint64_t> served_{0};
  std::chrono::steady_clock::time_point lastWrite_{};
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file below the served folder, or nothing: no "..", no links out of it.
std::optional<fs::path> ServedFile(const fs::path& root, const std::string& relative) {
  if (relative.find("..") != std::string::npos) return std::nullopt;
  std::error_code ec;
  const fs::path path = fs::weakly_canonical(root / relative, ec);
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec || path.string().rfind(base.string() + "/", 0) != 0 || !fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

void ServeFiles(httplib::Server& server, const Options& options, Recorder& recorder) {
  auto handler = [&options, &recorder](const httplib::Request& req, httplib::Response& res) {
    const auto path = ServedFile(options.files, req.matches[1]);
    if (!path) {
      res.status = 404;
      recorder.Record("files", req, 404);
      return;
    }
    auto data = std::make_shared<std::string>(ReadFile(*path));
    res.set_header("Accept-Ranges", "bytes");
    const int rate = options.rateKiB;
    res.set_content_provider(data->size(), "application/octet-stream",
                             [data, rate, &recorder](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t chunk = std::min<size_t>(length, 64 * 1024);
                               if (!sink.write(data->data() + offset, chunk)) return false;
                               recorder.AddServed(chunk);
                               if (rate > 0)
                                 std::this_thread::sleep_for(std::chrono::microseconds(chunk * 1000000ull / (rate * 1024ull)));
                               return true;
                             });
    recorder.Record("files", req, req.ranges.empty() ? 200 : 206);
  };
  server.Get(R"(/files/(.+))", handler);
}

void ServeSmallServices(httplib::Server& server, const Options& options, Recorder& recorder) {
  auto answer = [&recorder](const std::string& service, int status, std::string body = "",
                            std::string type = "text/plain") {
    return [&recorder, service, status, body, type](const httplib::Request& req, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, type.c_str());
      recorder.Record(service, req, status);
    };
  };
  if (options.services.count("update")) {
    server.Get("/queryDownloader", [&options, &recorder](const httplib::Request& req, httplib::Response& res) {
      res.set_content(ReadFile(options.reply), "text/xml");
      recorder.Record("update", req, 200);
    });
  }
  if (options.services.count("alert")) server.Post("/api/exception/send", answer("alert", 200, "{\"code\":0}", "application/json"));
  if (options.services.count("ga4")) {
    server.Post("/g/collect", answer("ga4", 204));
    server.Get("/g/collect", answer("ga4", 204));
  }
  if (options.services.count("collector")) {
    server.Post("/collect", answer("collector", 200, "{\"code\":0}", "application/json"));
    server.Post("/collector", answer("collector", 200, "{\"code\":0}", "application/json"));
  }
  if (options.services.count("report")) {
    server.Get("/servicelist.txt", [&options, &recorder](const httplib::Request& req, httplib::Response& res) {
      res.set_content("http://127.0.0.1:" + std::to_string(options.port), "text/plain");
      recorder.Record("report", req, 200);
    });
    server.Get("/QueryUser", answer("report", 200, "424242"));
    server.Get(R"(/(AddUserLog|CreateUser|.*User.*))", answer("report", 200, "0"));
  }
  if (options.services.count("geo"))
    server.Get("/csv", answer("geo", 200, "success,Demoland,DL,Demo Region,DR,Demo City,00000,0,0,UTC,Demo ISP,Demo,AS0,127.0.0.1"));
  if (options.services.count("upload")) server.Post("/v1/productLogUpload", answer("upload", 200, "{\"code\":0}", "application/json"));
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") options.port = std::stoi(value);
    else if (name == "--files") options.files = value;
    else if (name == "--reply") options.reply = value;
    else if (name == "--log") options.log = value;
    else if (name == "--port-file") options.portFile = value;
    else if (name == "--rate") options.rateKiB = std::stoi(value);
    else if (name == "--services") {
      options.services.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) options.services.insert(item);
    } else return false;
  }
  return argc % 2 == 1 && !options.log.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << "usage: demo-services --port N --files DIR --reply FILE --log DIR [--services a,b] [--rate KIB_PER_S]"
                 " [--port-file FILE]\n";
    return 2;
  }
  Recorder recorder(options.log);
  httplib::Server server;
  if (options.services.count("files")) ServeFiles(server, options, recorder);
  ServeSmallServices(server, options, recorder);
  server.set_error_handler([&recorder](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404) recorder.Record("unknown", req, 404);
  });

  if (options.port == 0) options.port = server.bind_to_any_port("127.0.0.1");
  else if (!server.bind_to_port("127.0.0.1", options.port)) {
    std::cerr << "demo-services: port " << options.port << " is taken\n";
    return 1;
  }
  if (options.port <= 0) return 1;
  if (!options.portFile.empty()) std::ofstream(options.portFile) << options.port << '\n';

  // Ctrl+C or a TERM ends the server from a thread of its own (no work in a handler).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread([&server, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  }).detach();
  server.listen_after_bind();
  recorder.Flush();
  return 0;
}
