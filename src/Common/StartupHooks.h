#pragma once
// What start-up needs from parts of the program that live elsewhere (crash handler,
// telemetry queue, message box, firewall, main window). Each is a plain function so
// that start-up runs whole in tests with fakes, and main() wires the real ones.
#include <functional>
#include <string>

struct BaseInfo {
  int siteId = 0;
  std::string productVersion;
  std::string productName;
  std::string primaryUrl;
  bool telemetryFlag = false;
  std::string workFolder;
  int mainPid = 0;
};

struct StartupHooks {
  // The skin archive bytes of this executable (appended archive, else built-in).
  std::function<std::string()> archiveBytes;
  std::function<void()> installCrashHandler;
  // The skin's own fonts handed to fontconfig, before any window lays out a text.
  std::function<void()> addSkinFonts;
  // "debug": make standard output visible line by line.
  std::function<void()> openDebugConsole;
  // The diagnostic bundle: (log file name, catalogue, extra file, download URL, is dump).
  std::function<int(const std::string&, const std::string&, const std::string&, const std::string&, bool)>
      buildDiagnosticBundle;
  // Creates the telemetry queue and hands it its identity values.
  std::function<void(const BaseInfo&)> setBaseInfo;
  // Events reported by start-up itself (the queue's AddUserLog).
  std::function<void(const char* category, const char* action, const char* label, bool wait)> addUserLog;
  // True on a 64-bit system.
  std::function<bool()> isWow64;
  // The modal message box of the given kind; returns when it closes.
  std::function<void(int kind)> showMessageBox;
  std::function<void(const std::string& modulePath)> registerFirewall;
  // Creates and shows the main window under the class name and runs its loop until
  // it closes. False when the window could not be created.
  std::function<bool(const std::string& className)> runMainWindow;
  // A later instance asked for the window; called on another thread.
  std::function<void()> raiseMainWindow;
  // Joins of step "after the loop": the window's worker threads, then the queue's.
  std::function<void()> waitForAllThreadExit;
  std::function<void()> waitTelemetryThreadExit;
};
