// A whole download from nginx over TLS with HTTP/2 enabled, as a real server that offers
// HTTP/2 would answer. The certificate is made here and trusted only through this
// download's CA setting; verification stays on.
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineFixture.h"
#include "engine/DownLoadImpl.h"
#include "support/LocalServices.h"
#include "support/ManualClock.h"

namespace engine_test {
namespace {

using testing_support::ReadWholeFile;

// Downloads a file through the engine from a real nginx, run as a child process on a loopback port
// with a certificate made for the run, and compares the result byte for byte. Before that, one
// request from a plain curl client shows that the server does offer HTTP/2, so HTTP/1.1 in the
// engine's requests is the engine's own choice. Key, certificate, body and configuration must be
// on disk before nginx starts, and nginx must have ended before its access log is counted.
std::string commandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

// The HTTP version a client that asks for HTTP/2 gets from the server.
long negotiatedVersion(const std::string& url, const std::string& caFile) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // Offers HTTP/2 during the TLS handshake and accepts HTTP/1.1 if the server does not take it, so
  // the result tells what the server supports.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // Stays 0 when the transfer fails, which the caller's comparison with CURL_HTTP_VERSION_2_0 then
  // reports as a failure.
  long version = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  curl_easy_cleanup(curl);
  return version;
}

TEST_F(EngineTest, NginxOverTlsWithHttp2) {
  if (std::system("command -v nginx >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx is not installed";
  // nginx prints its build options to stderr, while popen reads stdout only, hence the
  // redirection.
  if (commandOutput("nginx -V 2>&1").find("--with-http_v2_module") == std::string::npos)
    GTEST_SKIP() << "this nginx has no HTTP/2 module";

  const std::string root = dir.path().string();
  const std::string key = Path("key.pem"), cert = Path("cert.pem");
  // The URL names an IP address, so verification needs it as an IP entry in subjectAltName.
  // Without -nodes the key would be encrypted and nginx would need a passphrase to start.
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // 9437187 bytes, an odd length: ranges of whole KiB cannot cover it exactly, so a wrongly cut
  // last range shows in the comparison.
  const std::string body = testing_support::RandomBytes(9 * 1048576 + 3);
  dir.Write("www/file.bin", body);
  // nginx's workers drop root rights: what they serve must be readable by anyone.
  ::chmod(root.c_str(), 0755);
  ::chmod(Path("www").c_str(), 0755);
  ::chmod(Path("www/file.bin").c_str(), 0644);
  const int port = testing_support::UnusedPort();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // fork. "daemon off" keeps the master in the forked process, whose pid is signalled and waited
  // for below.
  std::ofstream(Path("nginx.conf")) << "daemon off;\nworker_processes 1;\npid " << root << "/nginx.pid;\n"
                                    << "error_log " << root << "/error.log;\nevents { worker_connections 64; }\n"
                                    << "http {\n  log_format proto '$server_protocol $status';\n"
                                    << "  access_log " << root << "/access.log proto;\n"
                                    << "  client_body_temp_path " << root << "/body;\n"
                                    << "  proxy_temp_path " << root << "/proxy;\n"
                                    << "  fastcgi_temp_path " << root << "/fastcgi;\n"
                                    << "  uwsgi_temp_path " << root << "/uwsgi;\n"
                                    << "  scgi_temp_path " << root << "/scgi;\n"
                                    << "  server {\n    listen 127.0.0.1:" << port << " ssl http2;\n"
                                    << "    ssl_certificate " << cert << ";\n    ssl_certificate_key " << key
                                    << ";\n    root " << root << "/www;\n  }\n}\n";
  const pid_t nginx = fork();
  if (nginx == 0) {
    execlp("nginx", "nginx", "-p", root.c_str(), "-c", Path("nginx.conf").c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit keeps the child from running the test program's exit
    // handlers.
    _exit(127);
  }
  // Waits in up to 500 pauses of 10 ms, about 5 seconds; if nginx never listens, the checks below
  // fail.
  for (int i = 0; i < 500 && !testing_support::Accepts(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/file.bin";

  // Leaves exactly one line in the access log, which the count at the end allows for.
  const long offered = negotiatedVersion(url, cert);
  testing_support::ManualClock manual;
  DownloadContext context = Context(&manual);
  context.transfer.caFile = cert;
  std::string report;
  const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile(
      url, Path("setup.bin"), report, [&](int64_t, int64_t) { manual.Advance(10); }, context);
  ::kill(nginx, SIGQUIT);
  // SIGQUIT lets the workers finish their requests; waiting for the master makes the log complete
  // before it is read.
  waitpid(nginx, nullptr, 0);

  EXPECT_EQ(offered, CURL_HTTP_VERSION_2_0) << "nginx did not offer HTTP/2: " << ReadWholeFile(Path("error.log"));
  EXPECT_EQ(result, EC_SUCCESS);
  EXPECT_EQ(ReadWholeFile(Path("setup.bin")), body);
  // Every request of the engine spoke HTTP/1.1, on which its ranged transfers rely.
  const std::string log = ReadWholeFile(Path("access.log"));
  // Status 206 proves that a ranged request was really answered as a range.
  EXPECT_NE(log.find("HTTP/1.1 206"), std::string::npos) << log;
  // The log format holds only protocol and status, so each match is one request. With five engine
  // requests this gives 5, against 6 lines in all.
  size_t engineLines = 0;
  for (size_t at = log.find("HTTP/1.1"); at != std::string::npos; at = log.find("HTTP/1.1", at + 1)) ++engineLines;
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(engineLines + 1, lines) << log;  // the one HTTP/2 line is the check above
}

}  // namespace
}  // namespace engine_test
