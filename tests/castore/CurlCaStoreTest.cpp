// A secure request trusts exactly the store it is given: the server's root in a
// bundle file or in a hashed folder verifies; another root, or no store at all, fails
// (no fallback to a built-in bundle, verification never off). The server is openssl's
// own on 127.0.0.1 with a certificate made here.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "castore/CurlCaStore.h"
#include "support/LocalServices.h"
#include "support/TempDir.h"

namespace {

// Makes a key and a certificate that is its own root, and returns their common path without the
// extension, or an empty string when openssl fails. The key is not encrypted, so the server can
// load it without a prompt. The address is also given as a subjectAltName because the URL names
// the host by IP.
std::string SelfSigned(const testing_support::TempDir& dir, const std::string& name) {
  const std::string base = (dir / name).string();
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      base + ".key' -out '" + base + ".pem' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? base : "";
}

// Makes one request that takes its trust only from the given store, and returns curl's code.
CURLcode Fetch(const std::string& url, const castore::Store& store) {
  CURL* handle = curl_easy_init();
  castore::UseSystemStore(handle, store);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The body is thrown away, but the full size must be returned or curl would report a write
  // error. The plus sign turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(
      handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return code;
}

TEST(CurlCaStore, TrustsExactlyTheStoreItIsGiven) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  testing_support::TempDir dir;
  // Both certificates carry the same name and address, so "another root" can fail only over trust.
  const std::string server = SelfSigned(dir, "server"), other = SelfSigned(dir, "other");
  ASSERT_FALSE(server.empty());
  ASSERT_FALSE(other.empty());
  std::filesystem::create_directories(dir / "hashed");
  std::filesystem::copy_file(server + ".pem", dir / "hashed/server.pem");
  // OpenSSL finds certificates in a folder by names made from the subject's hash; rehash adds
  // those links.
  ASSERT_EQ(std::system(("openssl rehash '" + (dir / "hashed").string() + "' >/dev/null 2>&1").c_str()), 0);

  const int port = testing_support::UnusedPort();
  const pid_t pid = ::fork();
  // The child becomes the server. If exec fails it leaves through _exit, so that it does not run
  // on into the rest of the test.
  if (pid == 0) {
    const std::string accept = "127.0.0.1:" + std::to_string(port);
    const std::string cert = server + ".pem", key = server + ".key";
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert", cert.c_str(),
             "-key", key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Waits up to 5 seconds (100 times 50 ms) for the server to take connections.
  for (int i = 0; i < 100 && !testing_support::Accepts(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  struct Case {
    const char* name;
    castore::Store store;
    bool verifies;
  };
  const Case cases[] = {
      {"the server's root as a bundle", {server + ".pem", ""}, true},
      {"the server's root in a hashed folder", {"", (dir / "hashed").string()}, true},
      {"another root", {other + ".pem", ""}, false},
      {"no store", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CURLcode code = Fetch(url, c.store);
    if (c.verifies) {
      EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
    } else {
      // Only certificate errors count as a refusal. A server that is not running gives a
      // connection error, which fails the test instead of passing for a rejected root.
      EXPECT_TRUE(code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
          << curl_easy_strerror(code);
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
