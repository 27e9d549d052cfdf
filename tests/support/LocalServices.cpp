/*
 * Runs small HTTP servers on loopback ports inside the test process, next to helpers that measure
 * its memory, handle form bodies and probe ports. The base constructor binds a port; a subclass
 * constructor then registers its routes and calls Start last, which moves the serving loop to a
 * thread. Handlers run on the server's threads, so the request list and the reply settings each
 * have a mutex, and readers get copies. A handler records its request before it fills in the
 * answer, so a test that holds a response also finds the request listed.
 */
#include "support/LocalServices.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testing_support {

LocalService::LocalService() {
  // Binding apart from serving makes the port known at once, so Url works before the thread runs.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no free port on 127.0.0.1");
}

void LocalService::Start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Polls about once a millisecond, up to 5000 times, until the server runs: stop() acts on a
  // running server, so a service destroyed right after construction could otherwise wait in join.
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalService::~LocalService() {
  // stop() makes the serving loop return, which lets join end; a std::thread still joinable when
  // destroyed would terminate the process.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalService::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalService::Record(const httplib::Request& request) {
  ReceivedRequest r;
  r.method = request.method;
  r.path = request.path;
  // The query is cut from the raw target, so it stays percent-encoded: "/p?a=%20" is kept as
  // "a=%20".
  const size_t q = request.target.find('?');
  r.query = q == std::string::npos ? "" : request.target.substr(q + 1);
  r.body = request.body;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

std::vector<ReceivedRequest> LocalService::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> LocalService::Bodies(const std::string& path) const {
  std::vector<std::string> bodies;
  // Walks a snapshot, so requests arriving meanwhile neither block on this loop nor disturb it.
  for (const ReceivedRequest& r : Requests())
    if (r.path == path) bodies.push_back(r.body);
  return bodies;
}

UpdateService::UpdateService() {
  server_.Get("/queryDownloader", [this](const httplib::Request& request, httplib::Response& response) {
    Record(request);
    // Held while maker_ runs, so a maker must not call SetReply or SetReplyMaker: the mutex is not
    // recursive.
    std::lock_guard lock(replyMutex_);
    if (maker_) {
      response.set_content(maker_(request.get_param_value("nonce")), "text/xml");
    } else {
      response.set_content(reply_, "text/xml");
    }
  });
  Start();
}

void UpdateService::SetReply(std::string body) {
  std::lock_guard lock(replyMutex_);
  reply_ = std::move(body);
  // The handler prefers a maker, so it has to go for the fixed reply to be used.
  maker_ = nullptr;
}

void UpdateService::SetReplyMaker(std::function<std::string(const std::string& nonce)> reply) {
  std::lock_guard lock(replyMutex_);
  maker_ = std::move(reply);
}

std::vector<std::string> UpdateService::Queries() const {
  std::vector<std::string> queries;
  for (const ReceivedRequest& r : Requests())
    if (r.path == "/queryDownloader") queries.push_back(r.query);
  return queries;
}

AlertService::AlertService() {
  server_.Post("/api/exception/send", [this](const httplib::Request& request, httplib::Response& response) {
    Record(request);
    response.set_content("{\"code\":0}", "application/json");
  });
  Start();
}

CaptivePortal::CaptivePortal() {
  auto page = [this](const httplib::Request& request, httplib::Response& response) {
    Record(request);
    response.set_content(PAGE, "text/html; charset=utf-8");
  };
  server_.Get(".*", page);  // HEAD requests take the GET route
  server_.Post(".*", page);
  Start();
}

namespace {

std::string Gzip(const std::string& head, uint64_t zeros) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);  // +16: a gzip wrapper
  std::string out;
  std::string piece(1 << 20, '\0');
  std::vector<unsigned char> buffer(1 << 16);
  auto pump = [&](const std::string& in, size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer may mean deflate has more to give; room left over means this input is
    // used up.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  pump(head, head.size(), Z_NO_FLUSH);
  for (uint64_t left = zeros; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    pump(piece, n, Z_NO_FLUSH);
    left -= n;
  }
  // No new input: this flushes what deflate still holds and writes the gzip trailer.
  pump(piece, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Turns a line such as "VmRSS: 2048 kB" into bytes (2097152), stoll stopping at the unit; -1 when
// no line starts with name.
int64_t StatusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name, 0) == 0) return std::stoll(line.substr(std::strlen(name))) * 1024;  // kB
  return -1;
}

int64_t g_residentAtReset = 0;

}  // namespace

HostileService::HostileService(Shape shape, std::string head, uint64_t fillerBytes)
    : shape_(shape), head_(std::move(head)), filler_(fillerBytes) {
  // Compressed once, before any route exists; the handlers then only read it and need no lock.
  if (shape_ == Shape::GZIP) gzipped_ = Gzip(head_, filler_);
  auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    Record(request);
    static const std::string FILLER(64 * 1024, 'x');
    const uint64_t length = head_.size() + filler_;
    switch (shape_) {
      case Shape::GZIP:
        response.set_header("Content-Encoding", "gzip");
        response.set_content_provider(gzipped_.size(), "application/json",
                                      [this](size_t offset, size_t n, httplib::DataSink& sink) {
                                        sent_ += n;
                                        return sink.write(gzipped_.data() + offset, n);
                                      });
        break;
      case Shape::LONG:
      case Shape::CUT:
        // For a head of 100 bytes and 100000 of filler, the calls write 100, 65536 and 34464
        // bytes; the min with n keeps the last piece within the announced length.
        response.set_content_provider(length, "text/xml", [this](size_t offset, size_t n, httplib::DataSink& sink) {
          if (offset < head_.size()) {
            sent_ += head_.size() - offset;
            return sink.write(head_.data() + offset, head_.size() - offset);
          }
          if (shape_ == Shape::CUT) return false;  // the connection closes, the length unmet
          const size_t piece = std::min(n, FILLER.size());
          sent_ += piece;
          return sink.write(FILLER.data(), piece);
        });
        break;
      case Shape::ENDLESS:
        response.set_chunked_content_provider("text/xml", [this](size_t offset, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(head_.data(), head_.size());
          // The offset counts body bytes already written, head included; before this limit, a
          // failed write to a departed client ends the stream.
          if (offset > (8ull << 30)) {
            sink.done();
            return true;
          }
          sent_ += FILLER.size();
          return sink.write(FILLER.data(), FILLER.size());
        });
        break;
    }
  };
  server_.Get(".*", answer);
  server_.Post(".*", answer);
  Start();
}

void ResetPeakMemory() {
  // The temporary stream is flushed and closed at the end of this statement, so the peak is reset
  // before the baseline is read.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is resident
  g_residentAtReset = StatusField("VmRSS:");
}

int64_t PeakMemoryGrowth() { return StatusField("VmHWM:") - g_residentAtReset; }

int64_t PeakMemoryBound(int64_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 2 * bytes;
#else
  return bytes;
#endif
}

// Tags and values go in as given, without XML escaping, so a caller can also build malformed
// replies.
std::string DownloaderReply(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string xml = "<?xml version=\"1.0\"?>\n<Downloader>";
  for (const auto& [tag, value] : fields) xml += "<" + tag + ">" + value + "</" + tag + ">";
  return xml + "</Downloader>\n";
}

// Splits before decoding, so an encoded "%26" stays inside its value. Pieces without "=" are
// dropped and a repeated name keeps its last value: "a=1&b&a=x+y" gives only a = "x y".
std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> fields;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) fields[pair.substr(0, eq)] = httplib::detail::decode_url(pair.substr(eq + 1), true);
    pos = end + 1;
  }
  return fields;
}

// Binding to port 0 lets the kernel choose; the socket never listens, and closing it frees the
// port again.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace testing_support
