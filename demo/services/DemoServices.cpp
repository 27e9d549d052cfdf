// The maker's web services, played on 127.0.0.1 for the demo and the end-to-end tests:
// the file server (HEAD, ranges, an optional per-connection rate), the update service,
// the alert service, the GA4 endpoint, the analytics collector, the reporting service,
// the geolocation service and the log upload. Every request is logged to
// <log>/<service>.log; <log>/counts.txt holds the requests per service and the file
// bytes served, rewritten after each request.
//
//   demo-services --port N --files DIR --reply FILE --log DIR [--services files,update,...]
//                 [--rate KIB_PER_S] [--port-file FILE] [--files-port N] [--files-port-file FILE]
//                 [--reply-key PRIVATE.pem] [--reply-serial N] [--replay 1] [--files-status N]
// The files are served on a port of their own (--files-port, under /files/...). With
// --reply-key the update service signs each answer for the request's nonce (and the
// serial given), as a service of the product builder's does; without it the reply file
// is served as it stands (a static reply, signed or not). --replay plays an attacker
// who recorded the first signed answer: every later request gets that answer again.
// --files-status plays a file server in trouble: every file request gets that status.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

#include "SignReply.h"
#include "support/HttpRange.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  int port = 0;
  int filesPort = 0;
  fs::path files, reply, log, portFile, filesPortFile;
  std::set<std::string> services{"files", "update", "alert", "ga4", "collector", "report", "geo", "upload"};
  int rateKiB = 0;
  int filesStatus = 0;   // every file request answered with it (0: served as they are)
  std::string replyKey;  // PEM text of the Ed25519 private key; empty: answers unsigned
  std::string replySerial = "1";
  bool replay = false;
};

// Appends one log per service and keeps the totals. Record, AddServed and Flush may be called from
// different threads; each takes mutex_ before it touches the files or the map.
class Recorder {
 public:
  explicit Recorder(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

  void Record(const std::string& service, const httplib::Request& req, int status) {
    std::lock_guard lock(mutex_);
    // A name seen for the first time starts at 0, so "unknown" needs no setup to be counted.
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

  // Called once per chunk sent, so it rewrites counts.txt only when more than 200 ms have passed
  // since the last write. The newest bytes may therefore be in served_ but not yet in the file;
  // Flush writes them at the end.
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
  // Keeps a body readable in the log: at most 4096 bytes, with control characters other than the
  // newline turned into spaces. A body of 5000 bytes gives its first 4096 and " ...".
  static std::string Printable(const std::string& body) {
    std::string text = body.substr(0, 4096);
    // The cast to unsigned char below keeps UTF-8 bytes: as a signed char they would be negative,
    // count as less than 32 and be blanked.
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 32 && c != '\n') c = ' ';
    return body.size() > text.size() ? text + " ..." : text;
  }

  // The caller must hold mutex_, which guards counts_ and lastWrite_ and keeps two threads from
  // writing the same temporary file.
  void WriteCounts() {
    lastWrite_ = std::chrono::steady_clock::now();
    const fs::path temp = dir_ / "counts.txt.tmp";
    {
      // The inner block closes the stream, and so flushes it, before the rename. The rename within
      // one folder then replaces counts.txt in one step, so a reader polling it finds the old or
      // the new contents, not half a file.
      std::ofstream out(temp, std::ios::trunc);
      for (const auto& [service, count] : counts_) out << service << ' ' << count << '\n';
      out << "served_bytes " << served_.load() << '\n';
    }
    // With an error code the rename does not throw; if it fails, the earlier counts.txt stays
    // until the next write.
    std::error_code ec;
    fs::rename(temp, dir_ / "counts.txt", ec);
  }

  fs::path dir_;
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::atomic<uint64_t> served_{0};
  std::chrono::steady_clock::time_point lastWrite_{};
};

// Gives an empty string for a file that cannot be opened.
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
  // Resolves symbolic links on both sides before they are compared. A relative part that starts
  // with "/" replaces root altogether, and the prefix check below then turns it down.
  const fs::path path = fs::weakly_canonical(root / relative, ec);
  const fs::path base = fs::weakly_canonical(root, ec);
  // The added "/" keeps out a sibling whose name merely begins the same: with base /srv/files,
  // /srv/files2/a does not match.
  if (ec || path.string().rfind(base.string() + "/", 0) != 0 || !fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

// The file server speaks HTTP/1.1 on a socket of its own rather than through
// cpp-httplib, whose range handling does not clamp a range that runs past the end of
// the file (a downloader asking for its last task up to the file size gets bytes from
// beyond the buffer). One request per connection; HEAD, single ranges, 416 for a range
// that starts past the end.
class FileServer {
 public:
  FileServer(const Options& options, Recorder& recorder) : options_(options), recorder_(recorder) {}
  // Ends the connections still served (a slow download stops at its next chunk) and
  // waits for their threads: they use this object to the last line.
  ~FileServer() {
    // Set before the shutdown, which wakes the blocked accept4 with an error; AcceptLoop then sees
    // the flag and returns. The descriptor is closed only after the join, so the accepter cannot
    // call accept4 on a number already reused.
    stopping_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    if (fd_ >= 0) ::close(fd_);
    // No connection can be added once the accepter has ended, so clients_ can only shrink from
    // here. The wait releases the lock, which the connection threads need to remove themselves.
    std::unique_lock<std::mutex> lock(mutex_);
    for (const int client : clients_) ::shutdown(client, SHUT_RDWR);
    allEnded_.wait(lock, [this] { return clients_.empty(); });
  }

  // Listens on 127.0.0.1:port (0: a free port); returns the port or -1.
  int Start(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    // getsockname overwrites address with the port actually bound, which is how a request for port
    // 0 learns its number. On failure no thread has been started, and the destructor closes the
    // socket.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return -1;
    accepter_ = std::thread([this] { AcceptLoop(); });
    return ntohs(address.sin_port);
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      {
        // Registered before its thread exists, so the destructor, having joined the accepter,
        // finds every accepted connection in the set.
        const std::lock_guard<std::mutex> lock(mutex_);
        clients_.insert(client);
      }
      std::thread([this, client] {
        Serve(client);
        // Erasing and closing happen under one lock, so the destructor never shuts down a
        // descriptor that is closed or reused. Notifying under it too keeps the destructor from
        // destroying allEnded_ during the call.
        const std::lock_guard<std::mutex> lock(mutex_);
        clients_.erase(client);
        ::close(client);
        allEnded_.notify_all();
      }).detach();
    }
  }

  // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
  // the client into a false return instead of a SIGPIPE that would end the process.
  static bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
      const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  void Serve(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream lines(head);
    std::string method, target;
    lines >> method >> target;
    const std::string range = testing_support::RequestHeader(head, "range");

    httplib::Request seen;
    seen.method = method;
    seen.target = target;
    if (!range.empty()) seen.headers.emplace("Range", range);

    const std::string prefix = "/files/";
    const auto path =
        target.rfind(prefix, 0) == 0 ? ServedFile(options_.files, target.substr(prefix.size())) : std::nullopt;
    if (!path || (method != "GET" && method != "HEAD") || options_.filesStatus != 0) {
      const int status = options_.filesStatus != 0 ? options_.filesStatus : 404;
      const std::string answer = "HTTP/1.1 " + std::to_string(status) + (status == 404 ? " Not Found" : " Error") +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SendAll(client, answer.data(), answer.size());
      recorder_.Record("files", seen, status);
      return;
    }
    const std::string data = ReadFile(*path);
    const int64_t size = static_cast<int64_t>(data.size());
    int64_t first = 0, last = size - 1;
    int status = 200;
    if (const auto asked = testing_support::ParseByteRange(range, size)) {
      if (!asked->satisfiable) {
        const std::string answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                   std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(client, answer.data(), answer.size());
        recorder_.Record("files", seen, 416);
        return;
      }
      first = asked->first;
      last = asked->last;
      status = 206;
    }
    std::string answer = status == 206 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    answer += "Content-Length: " + std::to_string(last - first + 1) + "\r\n";
    if (status == 206)
      answer += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(size) + "\r\n";
    answer += "\r\n";
    recorder_.Record("files", seen, status);
    if (!SendAll(client, answer.data(), answer.size()) || method == "HEAD") return;
    for (int64_t at = first; at <= last;) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(64 * 1024, last - at + 1));
      if (!SendAll(client, data.data() + at, chunk)) return;
      recorder_.AddServed(chunk);
      at += static_cast<int64_t>(chunk);
      if (options_.rateKiB > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(chunk * 1000000ull / (options_.rateKiB * 1024ull)));
    }
  }

  const Options& options_;
  Recorder& recorder_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread accepter_;
  std::mutex mutex_;
  std::set<int> clients_;  // connections being served, closed by their own thread
  std::condition_variable allEnded_;
};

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
    auto recorded = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
    server.Get("/queryDownloader",
               [&options, &recorder, recorded](const httplib::Request& req, httplib::Response& res) {
                 std::string reply = ReadFile(options.reply);
                 std::lock_guard lock(recorded->first);
                 if (options.replay && recorded->second) reply = *recorded->second;
                 else if (!options.replyKey.empty()) {
                   std::string signedReply;
                   const std::string error = signreply::Sign(
                       reply, options.replyKey,
                       {{"Nonce", req.get_param_value("nonce")}, {"Serial", options.replySerial}}, signedReply);
                   if (!error.empty()) std::cerr << "demo-services: the reply is not signed: " << error << "\n";
                   else reply = std::move(signedReply);
                   if (options.replay) recorded->second = reply;
                 }
                 res.set_content(reply, "text/xml");
                 recorder.Record("update", req, 200);
               });
  }
  if (options.services.count("alert"))
    server.Post("/api/exception/send", answer("alert", 200, "{\"code\":0}", "application/json"));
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
    server.Get(
        "/csv",
        answer("geo", 200, "success,Demoland,DL,Demo Region,DR,Demo City,00000,0,0,UTC,Demo ISP,Demo,AS0,127.0.0.1"));
  if (options.services.count("upload"))
    server.Post("/v1/productLogUpload", answer("upload", 200, "{\"code\":0}", "application/json"));
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") options.port = std::stoi(value);
    else if (name == "--files") options.files = value;
    else if (name == "--reply") options.reply = value;
    else if (name == "--log") options.log = value;
    else if (name == "--port-file") options.portFile = value;
    else if (name == "--files-port") options.filesPort = std::stoi(value);
    else if (name == "--files-port-file") options.filesPortFile = value;
    else if (name == "--rate") options.rateKiB = std::stoi(value);
    else if (name == "--files-status") options.filesStatus = std::stoi(value);
    else if (name == "--reply-key") {
      options.replyKey = ReadFile(value);
      if (options.replyKey.empty()) return false;
    } else if (name == "--reply-serial") options.replySerial = value;
    else if (name == "--replay") options.replay = value == "1";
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
                 " [--port-file FILE] [--files-port N] [--files-port-file FILE] [--reply-key PRIVATE.pem] "
                 "[--reply-serial N] [--replay 1] [--files-status N]\n";
    return 2;
  }
  // Ctrl+C or a TERM ends the servers; the signals wait for the main thread (no work
  // in a handler), so they are blocked before any thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Recorder recorder(options.log);
  std::unique_ptr<FileServer> files;
  if (options.services.count("files")) {
    files = std::make_unique<FileServer>(options, recorder);
    const int port = files->Start(options.filesPort);
    if (port <= 0) {
      std::cerr << "demo-services: cannot listen for files on port " << options.filesPort << "\n";
      return 1;
    }
    if (!options.filesPortFile.empty()) std::ofstream(options.filesPortFile) << port << '\n';
  }

  httplib::Server server;
  std::thread listener;
  if (options.services.size() > (files ? 1u : 0u)) {
    ServeSmallServices(server, options, recorder);
    server.set_error_handler([&recorder](const httplib::Request& req, httplib::Response& res) {
      if (res.status == 404) recorder.Record("unknown", req, 404);
    });
    if (options.port == 0) options.port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", options.port)) options.port = -1;
    if (options.port <= 0) {
      std::cerr << "demo-services: cannot listen on the services port\n";
      return 1;
    }
    if (!options.portFile.empty()) std::ofstream(options.portFile) << options.port << '\n';
    listener = std::thread([&server] { server.listen_after_bind(); });
  }

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  if (listener.joinable()) listener.join();
  files.reset();
  recorder.Flush();
  return 0;
}
