#pragma once
// A cpp-httplib server on 127.0.0.1 and a free port, running for the test's scope,
// and helpers shared by the telemetry suites.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "weblog/IWebLog.h"

namespace telemetry_test {

struct SeenRequest {
  std::string method, path, query, body;
  std::map<std::string, std::string> params;
  httplib::Headers headers;
};

class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  httplib::Server& server() { return server_; }
  std::string Url(const std::string& path = "") const;
  int port() const { return port_; }
  void Start();
  // Answers every method and path with the handler; records each request.
  void AnswerAll(std::function<void(const httplib::Request&, httplib::Response&)> handler);
  std::vector<SeenRequest> Requests() const;
  size_t Count() const;
  // Waits (bounded) until at least n requests arrived.
  bool WaitForCount(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void Record(const httplib::Request& request);
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<SeenRequest> requests_;
};

// The reporting library's host for tests: endpoints and identity in memory, fixed
// machine facts, a folder of the test's own for the plain log.
class TestHost final : public weblog::DefaultHost {
 public:
  TestHost();
  ~TestHost() override;
  std::string Endpoint(const std::string& name) override;
  bool ReadIdentity(std::string& guid, std::string& userId) override;
  bool WriteIdentity(const std::string& guid, const std::string& userId) override;
  std::string VolumeSerial() override { return "1A2B3C4D"; }
  std::string VolumeGuid() override { return "0f2c6a1e-9b7d-4c35-8e21-5a6b7c8d9e0f"; }
  std::string MacAddress() override { return "0011223344AA"; }
  std::string OsName() override { return "Debian GNU/Linux 12 (bookworm)"; }
  std::filesystem::path ModuleDir() override { return moduleDir; }

  void SetEndpoint(const std::string& name, const std::string& value);
  std::optional<std::pair<std::string, std::string>> StoredIdentity() const;
  void StoreIdentity(const std::string& guid, const std::string& userId);

  std::filesystem::path moduleDir;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> endpoints_;
  std::optional<std::pair<std::string, std::string>> identity_;
};

// Runs the scope in another current directory (the reporting object's start folder).
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort();

}  // namespace telemetry_test
