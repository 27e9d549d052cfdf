#pragma once
// How the main window ends: the close buttons ask first while an install may still be
// under way, and the close itself tells where the user left the wizard (events sent
// before the process ends, and a hidden copy of the program that uploads the log with
// that reason when the download information asks for close reports). Window thread.
#include <functional>
#include <string>

#include "ui/Window.h"

// What shows when the close arrives; -1 marks a control the skin lacks.
struct CloseView {
  int mainPage = -1;        // main_tablayout
  int pageLayoutPage = -1;  // page_layout
  int progress = -1;        // install_progress
  bool failRetryVisible = false;
  bool launched = false;
};
CloseView ReadCloseView(const ui::Window& window, bool launched);

struct CloseReason {
  std::string reason;  // "close01" .. "close07", or "" for a view outside the table
  std::string stage;
  bool operator==(const CloseReason&) const = default;
};
CloseReason ClassifyClose(const CloseView& view);

// The argument text of the close-report copy: " -<reason> <log file name>".
std::string CloseReportParameters(const std::string& reason, const std::string& logFilePath);
// Starts the program itself hidden with that argument text; false when it could not.
bool StartCloseReport(const std::string& reason, const std::string& logFilePath);

// The close buttons: close kind 1 hides and closes at once; close kind 2 asks with
// message kind 2 and closes only on its first button.
void RequestClose(ui::Window& window, const int& closeKind, const std::function<int(int kind)>& showMessageBox);

// The window's close handler: classify, start the close report when the download
// information asks for it (downloader config 2), send the two close events and wait
// until they are sent, then end the message loop with 0.
CloseReason HandleWindowClose(const CloseView& view);
