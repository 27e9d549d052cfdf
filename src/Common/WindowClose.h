#pragma once
// How the main window ends: the close tells where the user left the wizard (events sent
// before the process ends, and a hidden copy of the program that uploads the log with
// that reason when the download information asks for close reports). Window thread.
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

// The window's close handler: classify, start the close report when the download
// information asks for it (downloader config 2), send the two close events and wait
// until they are sent, then end the message loop with 0.
CloseReason HandleWindowClose(const CloseView& view);
