// Serves files on 127.0.0.1 in the ways real servers differ from a plain one, for
// bench/engine/behaviours.sh:
//   behaviour_server FILE SLOW_FILE
// Prints its port on a line of its own, then serves until its standard input closes.
//   /plain     an ordinary answer (HEAD, ranges, mixed-case header names)
//   /lower     every header name in lower case
//   /nohead    HEAD refused with 405
//   /noranges  a ranged GET answered with 200 and the whole body
//   /slow      SLOW_FILE at 100 KB/s per connection
//   /paced     SLOW_FILE at 1 MB/s per connection (time to stop a download half-way)
//   /limited   FILE at 5 MiB/s per connection, from the first byte on (nginx's limit_rate
//              lets each request send its first second at once, so a downloader that
//              asks for 4 MiB pieces would never meet its limit)
//   /line100   FILE over a 100 Mbit/s line that all connections share
//   /line500   FILE over a 500 Mbit/s line that all connections share
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/TestHttpServer.h"

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE SLOW_FILE\n", argv[0]);
    return 2;
  }
  using testing_support::TestResource;
  const std::string body = readFile(argv[1]);
  const std::string slowBody = readFile(argv[2]);
  if (body.empty() || slowBody.empty()) {
    std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  testing_support::TestHttpServer server;
  auto serve = [&server](const char* path, const std::string& content, void (*behave)(TestResource&)) {
    TestResource resource = TestResource::Body(content);
    behave(resource);
    server.Set(path, std::move(resource));
  };
  serve("/plain", body, [](TestResource&) {});
  serve("/lower", body, [](TestResource& r) { r.lowerCaseHeaders = true; });
  serve("/nohead", body, [](TestResource& r) { r.headStatus = 405; });
  serve("/noranges", body, [](TestResource& r) { r.honourRanges = false; });
  serve("/slow", slowBody, [](TestResource& r) { r.bytesPerSecond = 100000; });
  serve("/paced", slowBody, [](TestResource& r) { r.bytesPerSecond = 1000000; });
  serve("/limited", body, [](TestResource& r) { r.bytesPerSecond = 5 * 1048576; });
  serve("/line100", body, [](TestResource& r) { r.totalBytesPerSecond = 100000000 / 8; });
  serve("/line500", body, [](TestResource& r) { r.totalBytesPerSecond = 500000000 / 8; });

  std::printf("%d\n", server.port());
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {}
  return 0;
}
