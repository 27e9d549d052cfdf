#include "support/LocalServices.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

LocalService::LocalService() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no free port on 127.0.0.1");
}

void LocalService::Start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalService::~LocalService() {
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
  for (const ReceivedRequest& r : Requests())
    if (r.path == path) bodies.push_back(r.body);
  return bodies;
}

UpdateService::UpdateService() {
  server_.Get("/queryDownloader", [this](const httplib::Request& request, httplib::Response& response) {
    Record(request);
    std::lock_guard lock(replyMutex_);
    response.set_content(reply_, "text/xml");
  });
  Start();
}

void UpdateService::SetReply(std::string body) {
  std::lock_guard lock(replyMutex_);
  reply_ = std::move(body);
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

std::string DownloaderReply(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string xml = "<?xml version=\"1.0\"?>\n<Downloader>";
  for (const auto& [tag, value] : fields) xml += "<" + tag + ">" + value + "</" + tag + ">";
  return xml + "</Downloader>\n";
}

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

}  // namespace testing_support
