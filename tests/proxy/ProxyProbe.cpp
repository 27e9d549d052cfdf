// One request through the program's proxies, in a process of its own: GIO picks its
// proxy resolver and settings backend once per process, so each desktop setting the
// tests try needs a fresh one. Prints the routes, then "code=<CURLcode> status=<HTTP
// status> body=<bytes>", then the milliseconds the desktop took to answer and the
// request's time to its first byte (the benchmark reads them). With "--download
// <file>" after the URL it downloads the URL with the engine instead and prints
// "result=<code> md5=<digest>".
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/CLibcurlTool.h"
#include "engine/DownLoadImpl.h"
#include "platform/ProxyRoutes.h"
#include "platform/Session.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = argv[1];
  if (argc >= 4 && std::strcmp(argv[2], "--download") == 0) {
    std::string cdn;
    const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile(url, argv[3], cdn);
    std::printf("result=%d md5=%s\n", static_cast<int>(result), CDownLoadImpl::fileMd5(argv[3]).c_str());
    return 0;
  }
  std::string routes;
  const auto asked = std::chrono::steady_clock::now();
  for (const platform::ProxyRoute& r : platform::ProgramSession()->Proxies().RoutesFor(url)) routes += r.proxy + " ";
  const double lookupMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
  std::printf("routes=%s\n", routes.c_str());
  CLibcurlTool tool(curl_easy_init());
  std::string body;
  const CURLcode code = tool.httpGet(url.c_str(), body);
  long status = 0;
  curl_easy_getinfo(tool.handle(), CURLINFO_RESPONSE_CODE, &status);
  std::printf("code=%d status=%ld body=%zu\n", static_cast<int>(code), status, body.size());
  curl_off_t firstByte = 0;
  curl_easy_getinfo(tool.handle(), CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
  std::printf("lookup_ms=%.2f ttfb_ms=%.2f\n", lookupMs, static_cast<double>(firstByte) / 1000.0);
  return 0;
}
