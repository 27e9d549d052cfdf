#pragma once
// The run's log: before the main window sets it up, the "default" logger keeps the
// library's defaults (standard output only); afterwards every Info line goes to the
// log file and to standard output as "%datetime--[Thread](%thread) %msg".
#include <string>

#include "platform/Clock.h"

namespace logsetup {

inline constexpr const char* LOG_FORMAT = "%datetime--[Thread](%thread) %msg";

// "%.4d%.2d%.2d%.2d%.2d%.2d%.3d": the 17-digit launch timestamp in file names.
std::string FormatTimestamp(const platform::LocalTime& t);

// The log file: the download folder, "/", and the installer file name with its last
// four characters (its extension) replaced by ".log".
std::string LogFilePath(const std::string& downloadFolder, const std::string& installerFileName);

// Stores the path as the event queue's log file path and points the "default" logger
// at it (file and standard output). A file that cannot be opened leaves standard
// output only, with a log line saying so.
void ConfigureLogging(const std::string& logFilePath);

// When the download folder cannot take the log: <$XDG_RUNTIME_DIR>/quillmarch-setup/
// <fileName> (the folder made private), or empty when there is no usable runtime folder.
inline constexpr const char* LOG_FALLBACK_FOLDER = "quillmarch-setup";
std::string FallbackLogFilePath(const std::string& fileName);

// No file anywhere: every Info line goes to standard error (the session keeps it).
void ConfigureLoggingToStandardError();

// Back to the library's defaults: standard output only (tests, and the state before
// the window exists).
void ResetLoggingToDefaults();

}  // namespace logsetup
