// The real main window with a download behind a proxy that wants a login, for the X
// server test: the window's login box is what answers the proxy.
//   proxy_login_child SKIN_FOLDER URL [auto]
// auto: the window in automatic mode (AutoRun), where no box may ask.
// Reports on standard output: "ready" once the window shows, then "download <CURLcode>
// <HTTP status> <bytes>" when the request has ended, and "end <code>".
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "Common/install_ui_mainwnd.h"
#include "RunningPageFlow.h"
#include "engine/CLibcurlTool.h"
#include "ui/MessageLoop.h"
#include "ui/SkinSource.h"

namespace {

void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  alarm(90);  // never outlives a test that went wrong
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ui::SetCurrentSkinSource(std::make_shared<ui::FolderSkinSource>(argv[1]));
  const std::string url = argv[2];
  ui::MessageLoop& loop = ui::MessageLoop::Instance();
  MainWindowHooks hooks = window_test::RunningPageHooks();
  const bool autoRun = argc > 3 && std::string(argv[3]) == "auto";
  hooks.localFlag = [autoRun](const std::string& key) { return autoRun && key == "AutoRun"; };
  InstallUIMainWnd window("QM_UI_Frame_proxy", std::move(hooks));
  if (!window.CreateMainWindow()) return 1;
  window.Show();
  std::thread download;
  loop.PostTask([&] {
    Report("ready");
    download = std::thread([&] {
      CLibcurlTool tool(curl_easy_init());
      std::string body;
      const CURLcode code = tool.httpGet(url.c_str(), body);
      long status = 0;
      curl_easy_getinfo(tool.handle(), CURLINFO_RESPONSE_CODE, &status);
      Report("download " + std::to_string(static_cast<int>(code)) + " " + std::to_string(status) + " " +
             std::to_string(body.size()));
      loop.PostQuit(0);
    });
  });
  const int code = loop.Run();
  if (download.joinable()) download.join();
  Report("end " + std::to_string(code));
  return code;
}
