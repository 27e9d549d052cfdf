#pragma once
// Pieces of start-up that are pure rules: the command line, the pre-read of the
// embedded configuration and the work folder.
#include <string>

enum class RunMode { Normal, Dump, CloseReport };

struct CommandLine {
  RunMode mode = RunMode::Normal;
  bool debugConsole = false;  // the argument string is exactly "debug"
  std::string logFileName;    // dump and close-report modes
  std::string catalogue;      // "CrashDmp" or the seven-character close reason
};

// The argument string is everything after the program name.
CommandLine ParseCommandLine(const std::string& args);

// Values start-up reads from configure.xml before any window exists.
struct PreReadConfig {
  std::string downloaderIdText;
  int downloaderId = 0;
  int siteId = 0;
  std::string productName;
  std::string productVersion;
  std::string primaryUrl;  // first non-empty, non-CDN of Download_url, Extra_download_url
  int mainPid = 0;
  std::string support32Text;
};

// Reads configure/configure.xml out of the archive bytes. Missing or damaged
// archive or file: the defaults, and a log line.
PreReadConfig PreReadEmbeddedConfig(const std::string& archiveBytes);
PreReadConfig PreReadFromXml(const std::string& xml);

// The work folder named after the primary URL's file stem inside the user's private
// temporary folder (created 0700), or the temporary folder itself with its trailing
// "/" when the URL has no stem. Empty, with a log line, when there is no private
// temporary folder or the stem's folder is not private: nothing is then written.
std::string PrepareWorkFolder(const std::string& primaryUrl, const std::string& tempPath);

// The telemetry flag: on for the downloader ids 277 and 278.
bool TelemetryFlagFor(int downloaderId);

// "KVL_Downloader_<id>" and "QM_UI_Frame_<id text>".
std::string InstanceMutexName(int downloaderId);
std::string MainWindowClassName(const std::string& downloaderIdText);
