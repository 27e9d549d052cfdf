#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>

#include "support/HttpRange.h"

namespace testing_support {

namespace {

// The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Lower-cases the name of every header line (not the status line, not the values).
std::string LowerHeaderNames(const std::string& head) {
  std::string out;
  size_t at = head.find("\r\n");
  out = head.substr(0, at == std::string::npos ? head.size() : at + 2);
  // Each round takes one line with its line end. The closing blank line has no colon and passes
  // unchanged, and the loop stops once the last line end is also the end of the text.
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t from = at + 2;
    at = head.find("\r\n", from);
    std::string line = head.substr(from, at == std::string::npos ? std::string::npos : at + 2 - from);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) line = lower(line.substr(0, colon)) + line.substr(colon);
    out += line;
  }
  return out;
}

}  // namespace

std::string RandomBytes(size_t size, unsigned seed) {
  // The standard fixes the output of mt19937, so a given seed and size yield the same bytes on
  // every platform.
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine() & 0xff);
  return bytes;
}

TestHttpServer::TestHttpServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listenFd_, 64);
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when the socket is listening and port_ is set, so Url can be used as soon as the
  // constructor returns.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  ReleaseStalls();
  // The accepting thread goes first: after this join no new worker or descriptor can be added to
  // the lists emptied below.
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Wakes workers blocked in recv or send. Descriptors in this list are still open, because
    // Serve removes and closes them under the same mutex.
    for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without the lock, since each worker needs the mutex to finish.
  for (auto& worker : workers) worker.join();
  ::close(listenFd_);
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The time the shared line is taken until: each piece of an answer books the line for
// as long as its bytes take at the line's rate, after whatever is booked already.
struct TestHttpServer::SharedLine {
  std::mutex mutex;
  std::chrono::steady_clock::time_point bookedUntil{};

  // When a piece of n bytes may go out at rate bytes per second.
  std::chrono::steady_clock::time_point book(int64_t n, int64_t rate) {
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (bookedUntil < now) bookedUntil = now;  // time the line stood idle is not saved up
    const auto start = bookedUntil;
    bookedUntil += std::chrono::microseconds(n * 1000000 / rate);
    return start;
  }
};

void TestHttpServer::Set(const std::string& path, TestResource resource) {
  std::lock_guard lock(mutex_);
  lines_[path] = resource.totalBytesPerSecond > 0 ? std::make_shared<SharedLine>() : nullptr;
  resources_[path] = std::make_shared<const TestResource>(std::move(resource));
}

void TestHttpServer::ReleaseStalls() {
  {
    std::lock_guard lock(mutex_);
    stallsReleased_ = true;
    ++releases_;
  }
  stallCv_.notify_all();
}

int TestHttpServer::HeadCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Only requests for a path known at that moment are counted; a 404 leaves no trace.
  auto it = heads_.find(path);
  return it == heads_.end() ? 0 : it->second;
}

int TestHttpServer::GetCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = gets_.find(path);
  return it == gets_.end() ? 0 : it->second;
}

std::vector<std::string> TestHttpServer::Ranges(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = ranges_.find(path);
  return it == ranges_.end() ? std::vector<std::string>{} : it->second;
}

void TestHttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd poller{listenFd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ even when no client connects.
    if (::poll(&poller, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Listed before its worker starts, so the removal at the end of Serve finds it. Finished
    // threads stay in workers_ until the destructor joins them.
    clientFds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

bool TestHttpServer::SendBody(int fd, const TestResource& resource, const std::string& body, int64_t from,
                              int64_t length) {
  if (resource.patternSize <= 0) return SendAll(fd, body.data() + from, static_cast<size_t>(length));
  // Holds the whole requested length in memory, so callers pass short pieces.
  std::string piece(static_cast<size_t>(length), '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = PatternByte(from + static_cast<int64_t>(i));
  return SendAll(fd, piece.data(), piece.size());
}

bool TestHttpServer::SendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the client into a false result instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// One request per connection, then close: simple and enough for the engine.
void TestHttpServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  std::istringstream lines(request);
  std::string method, target;
  lines >> method >> target;
  const std::string rangeHeader = RequestHeader(request, "range");

  // Shared, not copied: a request must not cost a copy of a large body.
  std::shared_ptr<const TestResource> stored;
  std::shared_ptr<SharedLine> line;
  bool changed = false;
  // The cut, stall and reset faults of this GET (the first faultyGets GETs only).
  int64_t cutAfter = -1, stallAfter = -1, resetAfter = -1;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(target);
    if (it != resources_.end()) {
      stored = it->second;
      line = lines_[target];
      if (method == "HEAD") {
        ++heads_[target];
        changed = stored->changeAfterProbe && probed_[target];
        probed_[target] = true;
      } else {
        const int gets = ++gets_[target];
        ranges_[target].push_back(rangeHeader);
        if (stored->faultyGets < 0 || gets <= stored->faultyGets) {
          cutAfter = stored->cutAfter;
          stallAfter = stored->stallAfter;
          resetAfter = stored->resetAfter;
        }
        changed = stored->changeAfterProbe && probed_[target];
      }
    }
  }
  const bool found = stored != nullptr;
  static const TestResource NONE;
  const TestResource& resource = found ? *stored : NONE;
  const bool head = method == "HEAD";
  std::string extra;
  for (const auto& header : resource.headers) extra += header + "\r\n";
  std::ostringstream answer;
  std::string text;  // the short body of an error answer
  const std::string* body = &text;
  int64_t sendFrom = 0, sendLength = 0;

  if (found && head && resource.headStatus != 0) {
    answer << "HTTP/1.1 " << resource.headStatus << " Refused\r\nContent-Length: 0\r\n" << extra;
  } else if (!found) {
    text = "not found";
    answer << "HTTP/1.1 404 Not Found\r\nContent-Length: " << text.size() << "\r\n";
    sendLength = static_cast<int64_t>(text.size());
  } else if (!resource.redirectTo.empty()) {
    answer << "HTTP/1.1 " << resource.redirectStatus << " Redirect\r\nLocation: " << resource.redirectTo
           << "\r\nContent-Length: 0\r\n"
           << extra;
  } else if (!head && resource.forcedStatus != 0) {
    text = "failure";
    answer << "HTTP/1.1 " << resource.forcedStatus << " Forced\r\nContent-Length: " << text.size() << "\r\n" << extra;
    sendLength = static_cast<int64_t>(text.size());
  } else {
    body = changed ? &resource.bodyAfterProbe : &resource.body;
    const int64_t size = resource.patternSize > 0 ? resource.patternSize : static_cast<int64_t>(body->size());
    const std::optional<ByteRange> range =
        head || !resource.honourRanges ? std::nullopt : ParseByteRange(rangeHeader, size);
    if (range) {
      const int64_t first = range->first, last = range->last;
      if (!range->satisfiable) {
        answer << "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" << size << "\r\nContent-Length: 0\r\n"
               << extra;
      } else {
        answer << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " << first + resource.contentRangeShift << "-"
               << last + resource.contentRangeShift << "/" << size << "\r\nContent-Length: " << last - first + 1
               << "\r\n"
               << extra;
        sendFrom = first;
        sendLength = last - first + 1;
      }
    } else {
      answer << "HTTP/1.1 200 OK\r\nContent-Length: " << size << "\r\nAccept-Ranges: bytes\r\n" << extra;
      sendLength = head ? 0 : size;
    }
  }
  answer << "Connection: close\r\n\r\n";
  std::string head_text = answer.str();
  if (resource.lowerCaseHeaders) head_text = LowerHeaderNames(head_text);
  bool ok = SendAll(fd, head_text.data(), head_text.size());
  const int64_t lineRate = line != nullptr ? resource.totalBytesPerSecond : 0;
  if (ok && sendLength > 0 && (resource.bytesPerSecond > 0 || lineRate > 0 || resetAfter >= 0)) {
    // Slow or reset lines send piece by piece: a tenth of a second's worth at a time,
    // and small pieces on a shared line, so that its answers take turns.
    int64_t piece = resource.bytesPerSecond > 0 ? std::max<int64_t>(1, resource.bytesPerSecond / 10) : 65536;
    if (lineRate > 0) piece = std::min<int64_t>(piece, 16384);
    int64_t limit = sendLength;
    if (resetAfter >= 0) limit = std::min(limit, resetAfter);
    const auto started = std::chrono::steady_clock::now();
    for (int64_t sent = 0; ok && sent < limit && !stopping_;) {
      const int64_t n = std::min(piece, limit - sent);
      if (lineRate > 0) std::this_thread::sleep_until(line->book(n, lineRate));
      ok = SendBody(fd, resource, *body, sendFrom + sent, n);
      sent += n;
      if (resource.bytesPerSecond > 0)
        std::this_thread::sleep_until(started + std::chrono::microseconds(sent * 1000000 / resource.bytesPerSecond));
    }
    if (ok && resetAfter >= 0 && limit < sendLength) {
      linger hard{1, 0};  // close with a reset instead of an orderly end
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else if (ok) {
      ::shutdown(fd, SHUT_WR);
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
    }
  } else if (ok && sendLength > 0 && resource.patternSize > 0) {
    // Generated bodies are made piece by piece; they need no fault switches.
    std::string piece;
    for (int64_t at = sendFrom; ok && at < sendFrom + sendLength; at += static_cast<int64_t>(piece.size())) {
      piece.resize(static_cast<size_t>(std::min<int64_t>(65536, sendFrom + sendLength - at)));
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = PatternByte(at + static_cast<int64_t>(i));
      ok = SendAll(fd, piece.data(), piece.size());
    }
    ::shutdown(fd, SHUT_WR);
    while (ok && ::recv(fd, buffer, sizeof buffer, 0) > 0) {}
  } else if (ok && sendLength > 0) {
    int64_t limit = sendLength;
    if (cutAfter >= 0) limit = std::min(limit, cutAfter);
    if (stallAfter >= 0) limit = std::min(limit, stallAfter);
    if (stallAfter > 0 && resource.resumeAfterStall) {
      // Step by step, each step after a release that came once the step before was sent.
      int64_t sent = 0;
      while (ok && sent < sendLength) {
        const int64_t step = std::min(stallAfter, sendLength - sent);
        ok = SendAll(fd, body->data() + sendFrom + sent, static_cast<size_t>(step));
        sent += step;
        if (!ok || sent == sendLength) break;
        std::unique_lock lock(mutex_);
        const uint64_t seen = releases_;
        stallCv_.wait_for(lock, std::chrono::seconds(10), [&] { return releases_ != seen || stopping_.load(); });
      }
      limit = sent;
    } else {
      ok = SendAll(fd, body->data() + sendFrom, static_cast<size_t>(limit));
      if (ok && stallAfter >= 0 && limit < sendLength) {
        std::unique_lock lock(mutex_);
        stallCv_.wait_for(lock, std::chrono::seconds(10), [this] { return stallsReleased_ || stopping_.load(); });
      }
    }
    if (ok && limit == sendLength) {
      ::shutdown(fd, SHUT_WR);
      // Let the client read everything before the socket goes.
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
    }
  }
  std::lock_guard lock(mutex_);
  clientFds_.erase(std::remove(clientFds_.begin(), clientFds_.end(), fd), clientFds_.end());
  ::close(fd);
}

}  // namespace testing_support
