#pragma once
// What most engine tests share: a recording telemetry sink, a temporary folder, a
// local HTTP server and a network probe that says the network is there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <string>

#include "engine/DownloadContext.h"
#include "support/RecordingTelemetry.h"
#include "support/ScopedSession.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace engine_test {

class EngineTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // What the engine takes from its surroundings in these tests: a session of the test's
  // own (direct requests, the recording sink, the given clock; nullptr: the real one);
  // the network is there while networkUp says so.
  DownloadContext Context(platform::IClock* clock = nullptr, unsigned processors = 2) {
    DownloadContext context;
    context.transfer.session = testing_support::TestSession(clock, &telemetry);
    context.networkAlive = [this] { return networkUp.load(); };
    context.processors = processors;
    return context;
  }

  std::atomic<bool> networkUp{true};
  testing_support::RecordingTelemetry telemetry;
  testing_support::TempDir dir;
  testing_support::TestHttpServer server;
};

// A test name from a case's name field: letters and digits, the rest underscores.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.name;
    for (auto& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  }
};

// An output file opened the way the pool opens it, closed at scope end.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {}
  ~OutputFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace engine_test
