#pragma once
// System services of the installer: code-signature verification, facts about the
// machine and about files, starting the product and finding processes that hold a
// file. Free functions; none keeps state between calls.
#include <string>

namespace platform {
struct SignedContentDigest;
}

namespace FuntionImpl {

// ---- Signature verification -------------------------------------------------------

// True only when the file carries a valid signature that chains to a trusted root.
// Writes one log line with the result code and the reason.
// `digest`, when given, is what the check needs of the file's bytes, computed while it
// was downloaded: the file is then not read again.
bool VerifyEmbeddedSignature(const std::string& filePath, const platform::SignedContentDigest* digest = nullptr);

// ---- System information -----------------------------------------------------------

// The OS name (PRETTY_NAME of /etc/os-release) and its version number; callers compare
// the number with 10.0. A current system always reports 10.0.
std::string GetOSVersion(float& version);
// True when the build number recorded in the settings store is above 21999.
bool IsWindows11();
// True when the process runs on a 64-bit machine.
bool IsWow64();
// The installed .NET Framework 4 version recorded in the settings store, or empty.
std::string GetNetFrameworkVersion();
// The version the product needs, from "NetFrameCheck.db" in the folder, or empty.
std::string ReadNetFrameCheck(const std::string& folder);
// Splits a dotted version into up to four numbers; missing parts stay 0.
void ParseVersion(const std::string& text, int parts[4]);
// True when the product in the folder needs a newer .NET Framework than the installed one.
bool WillShowNetFrameCheck(const std::string& folder);

// "%d.%d.%d.%d" of a file's version: the compiled-in version for the own executable,
// empty for any other file (Linux executables carry no version resource).
std::string GetFileVersionText(const std::string& filePath);
struct FileVersionStrings {
  std::string productName, productVersion, legalCopyright, fileDescription;
};
FileVersionStrings GetFileVersionStrings(const std::string& filePath);

// The screen's pixel size and scale factor. Without a display: 0 x 0 and 1.0.
double GetScreenInfo(int& width, int& height);

// Full path of the first "<subfolder>/.../name" below the folder (files directly in the
// folder are not examined), or empty.
std::string FindFileInTree(const std::string& folder, const std::string& name);

// Text values under the machine hive of the settings store.
std::string RegReadString(const std::string& keyPath, const std::string& valueName);
bool RegWriteString(const std::string& keyPath, const std::string& valueName, const std::string& text);

// Channel of a distribution site: "PPC", "CN" or "SEO".
std::string GetChannelType(int siteId);
// Analytics channel name of the site; `text` (the download URL) selects search-engine
// variants by markers such as "_bing_" or "_yahoo.".
std::string GetChannelName(int siteId, const std::string& text);

// The current time in China (UTC+8, no daylight saving), "YYYY-MM-DD hh:mm:ss".
std::string GetChinaTime();

// Registers the program as an authorised application; 0 on success, -1 on failure.
int AddFirewallException(const std::string& programPath);

// ---- Processes --------------------------------------------------------------------

// launch != 0: `command` is a command line with a quoted program path; starts it in the
// folder up to the command's last "/". launch == 0: `command` is a quoted path that is
// shown in the file manager. 0 on success, -1 on failure ("StartWindowError" reported).
int StartTargetMainExe(const std::string& command, int launch);

// Process id of the last process running from `fullPath` (with alsoTmp: also its ".tmp"
// twin), ended first when kill is set; -1 when none matched, -2 when the process list
// cannot be read. Never the own process.
int FindProcessByFullPath(const std::string& fullPath, bool kill, bool alsoTmp);

}  // namespace FuntionImpl
