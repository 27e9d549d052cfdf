/*
 * Carries out the start click of the finished view and builds the quoted command for the product.
 * OnProductStartClick sends installer downloads to LaunchProduct and other files to the file
 * manager. LaunchProduct gets its path from ProductLaunchPath, which drops one that leads out of
 * the install folder, and passes it to the splash window or straight to StartTargetMainExe. The
 * start events go out before the attempt, so they say nothing about its success.
 */
#include "Common/ProductStart.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Common/CAlientWnd.h"
#include "Common/PlainMessageBox.h"
#include "config/CConfigure.h"
#include "platform/Logging.h"
#include "platform/Process.h"
#include "platform/TelemetrySink.h"
#include "services/FuntionImpl.h"

namespace {
std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}
// True when path names a regular file inside folder once ".." and links are resolved:
// the name comes from the update service, and only the product's own program may start.
bool InsideFolder(const std::string& folder, const std::string& path) {
  std::error_code ec;
  // canonical reports a missing folder or file through ec, so either one gives false here.
  const std::filesystem::path root = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(target, ec)) return false;
  // Compared part by part, not as text: with root /opt/app, /opt/app/bin/run passes while
  // /opt/app2/run differs at app2. The target must also have parts left after the root.
  auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  return r == root.end() && t != target.end();
}
}  // namespace

std::string ProductLaunchPath(const std::string& installFolderText, const std::string& processName, bool configLoaded) {
  std::string path;
  if (configLoaded) {
    const std::string folder = Trim(installFolderText);
    path = folder + "/" + processName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) path = FuntionImpl::FindFileInTree(folder, processName);
    // The direct path and the search result both pass this check, since a link or ".." can lead
    // out of the folder either way.
    if (!path.empty() && !InsideFolder(folder, path)) {
      LOG(INFO) << " Product path outside the install folder is not started: " << path;
      path.clear();
    }
  }
  // The quotes delimit the program on the command line; a quote inside the path would
  // end it early and make the rest arguments (or another program).
  if (path.find('"') != std::string::npos) {
    LOG(INFO) << " Product path with a quote is not started: " << path;
    path.clear();
  }
  // An empty path comes back as two quote characters, so a caller cannot detect it with empty().
  return "\"" + path + "\"";
}

// The inputs are a copy because the splash time may be set to 0 here; the events and LaunchProduct
// must then see the changed value.
StartClickResult OnProductStartClick(ProductStartInputs in, ui::Window& mainWindow, bool& launched) {
  if (EndsWithExe(in.extraDownloadUrl)) {
    // The product shows its own .NET Framework check window; no splash over it.
    if (FuntionImpl::WillShowNetFrameCheck(in.installFolder)) in.splashSeconds = 0;
    platform::ITelemetrySink& t = platform::Telemetry();
    t.AddUserLog("Download", "7.ProgramLaunch", "", in.splashSeconds == 0);
    t.AddUserLog_funnel("CoreFuncEvent", "Starting", 0, "Download", "CoreFuncStart", "null", false, false);
    t.AddUserLog_funnel("CoreFuncEvent", "Starting", 1, "Download", "ProgramLaunch", "null", false, false);
    LaunchProduct(in, mainWindow, launched);
    return StartClickResult::PRODUCT_STARTED;
  }
  const int shown = platform::ShowInFileManager(in.downloadedFile);
  LOG(INFO) << " Show downloaded file: " << in.downloadedFile << ", result " << shown;
  return StartClickResult::FILE_SHOWN;
}

void LaunchProduct(const ProductStartInputs& in, ui::Window& mainWindow, bool& launched) {
  launched = true;
  const std::string quotedPath = ProductLaunchPath(in.installFolderText, in.processName, in.configLoaded);
  LOG(INFO) << " Launch product: " << quotedPath << ", splash " << in.splashSeconds;
  platform::ITelemetrySink& t = platform::Telemetry();
  t.AddUserLog("Download", "9.StartWindow", std::to_string(in.splashSeconds).c_str(), in.splashSeconds == 0);
  t.AddUserLog_funnel("CoreFuncEvent", "Starting", 2, "Download", "StartWindow", "null", false, false);
  t.AddUserLog_funnel("CoreFuncEvent", "Starting", 0, "Download", "CoreFuncEnd", "null", false, false);
  if (in.splashSeconds != 0) {
    // Only hidden while the splash runs; the close below comes after ShowSplash has returned.
    mainWindow.Hide();
    CAlientWnd splash(in.adminFlag, quotedPath, in.productName, in.splashSeconds, in.languageIndex, in.launchHint);
    splash.ShowSplash();
  } else if (FuntionImpl::StartTargetMainExe(quotedPath, in.adminFlag) == -1) {
    // A failed direct start is reported and the hint shown, yet the main window still closes
    // afterwards.
    t.AddUserLog("Other", "FlowError", "DL019", false);
    ShowPlainMessageBox("", in.launchHint);
  }
  mainWindow.Close();
}
