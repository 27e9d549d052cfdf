/*
 * Provides the loopback HTTP server and the in-memory reporting host that the telemetry tests run
 * against. The server binds its port on construction, so its URL is known before Start puts the
 * accept loop on a thread of its own. Requests are recorded on the server's side and read by the
 * test, so the list is guarded by a mutex, and a condition variable wakes a test that waits for a
 * count. The host installs itself as the library's host for as long as it lives.
 */
#include "LocalServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telemetry_test {

LocalServer::LocalServer() { port_ = server_.bind_to_any_port("127.0.0.1"); }

// stop makes listen_after_bind return, so the join can finish. Without the join, destroying a
// running std::thread would end the program. The thread is not joinable if Start was never called.
LocalServer::~LocalServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LocalServer::Start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Ready once the accept loop runs (bounded: the bind already succeeded).
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LocalServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalServer::Record(const httplib::Request& request) {
  SeenRequest seen;
  seen.method = request.method;
  seen.path = request.path;
  seen.body = request.body;
  seen.headers = request.headers;
  // A repeated key keeps one value here, while query holds the raw text: for "/c?a=1&a=2" params
  // has a single a and query is "a=1&a=2".
  for (const auto& [key, value] : request.params) seen.params[key] = value;
  const auto q = request.target.find('?');
  if (q != std::string::npos) seen.query = request.target.substr(q + 1);
  {
    // The lock covers just the append. It is released before the notify, so a woken waiter can
    // take the mutex straight away.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
  }
  cv_.notify_all();
}

void LocalServer::AnswerAll(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  // The handler is captured by copy because it runs long after this call has returned. Recording
  // comes first, so a client that has its answer can rely on its request being in the list.
  auto wrapped = [this, handler](const httplib::Request& request, httplib::Response& response) {
    Record(request);
    handler(request, response);
  };
  server_.Get(".*", wrapped);
  server_.Post(".*", wrapped);
}

// Returns a copy, so the caller can walk through it while further requests arrive.
std::vector<SeenRequest> LocalServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t LocalServer::Count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LocalServer::WaitForCount(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so requests that came in earlier count. The result is
  // false if the limit passes first.
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

TestHost::TestHost() {
  moduleDir = std::filesystem::temp_directory_path() /
              ("weblog-host-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  std::filesystem::create_directories(moduleDir);
  weblog::SetHost(this);
}

TestHost::~TestHost() {
  weblog::SetHost(nullptr);
  std::error_code ec;
  // The error_code form reports a failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(moduleDir, ec);
}

std::string TestHost::Endpoint(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = endpoints_.find(name);
  return it == endpoints_.end() ? std::string() : it->second;
}

bool TestHost::ReadIdentity(std::string& guid, std::string& userId) {
  std::lock_guard lock(mutex_);
  // With no identity stored, the caller's strings are left as they were.
  if (!identity_) return false;
  guid = identity_->first;
  userId = identity_->second;
  return true;
}

bool TestHost::WriteIdentity(const std::string& guid, const std::string& userId) {
  std::lock_guard lock(mutex_);
  identity_ = std::make_pair(guid, userId);
  return true;
}

void TestHost::SetEndpoint(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  endpoints_[name] = value;
}

std::optional<std::pair<std::string, std::string>> TestHost::StoredIdentity() const {
  std::lock_guard lock(mutex_);
  return identity_;
}

// Takes no lock itself: WriteIdentity locks the same mutex, which is not recursive.
void TestHost::StoreIdentity(const std::string& guid, const std::string& userId) { WriteIdentity(guid, userId); }

int ClosedPort() {
  // Bind a port, then close it: nothing listens there for the test's short life.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads
  // back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  close(sock);
  return ntohs(address.sin_port);
}

}  // namespace telemetry_test
