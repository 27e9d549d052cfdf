#pragma once
// The end of the wizard's good path: the start button of the finished view starts the
// installed product (behind the splash window, or at once) or, for a download that is
// not an installer, shows the downloaded file in the file manager; the main window
// then closes. Window thread.
#include <string>

#include "ui/Window.h"

// What the start needs of the main window and its configuration.
struct ProductStartInputs {
  std::string installFolder;      // GetInstallFolder()
  std::string installFolderText;  // the path box as typed
  std::string extraDownloadUrl;
  std::string processName;
  std::string productName;  // the splash window's title
  bool configLoaded = false;
  std::string downloadedFile;  // download folder + "/" + InstallerFileName(true)
  int splashSeconds = 0;       // Gif_duration
  int adminFlag = 0;
  int languageIndex = 0;
  std::string launchHint;  // "ClickShortcutToLaunchText" of the language
};

// The product's path in double quotes: the path box's folder (blanks trimmed) and the
// process name, else the first match below that folder; "" quoted when the
// configuration is not loaded or nothing usable was found.
std::string ProductLaunchPath(const std::string& installFolderText, const std::string& processName, bool configLoaded);

enum class StartClickResult { PRODUCT_STARTED, FILE_SHOWN };

// The start click of the finished view. An installer download starts the product
// (LaunchProduct; no splash when the product will first check its .NET Framework);
// any other download is shown selected in the file manager and the window stays.
// `launched` is the main window's flag.
StartClickResult OnProductStartClick(ProductStartInputs in, ui::Window& mainWindow, bool& launched);

// Sets `launched`, sends the start events, starts the product behind the splash
// window (main window hidden) or directly, then posts the main window's close.
void LaunchProduct(const ProductStartInputs& in, ui::Window& mainWindow, bool& launched);
