/*
 * Turns the raw inputs of start-up, the argument string and the bytes of the skin archive, into
 * plain values and names. Configuration flows from archive bytes to XML text to a PreReadConfig,
 * whose primary URL can then name the work folder. A missing or unreadable archive, file or layout
 * yields the defaults, so start-up can go on without a configuration.
 */
#include "Common/StartupConfig.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/CConfigure.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/SkinArchive.h"
#include "platform/Strings.h"

CommandLine ParseCommandLine(const std::string& args) {
  CommandLine cl;
  cl.debugConsole = args == "debug";
  // The dump switch is tested first, so a string that holds both switches runs as a dump.
  if (auto dmp = args.find("-dmp "); dmp != std::string::npos) {
    cl.mode = RunMode::Dump;
    cl.logFileName = args.substr(dmp + 5);
    cl.catalogue = "CrashDmp";
  } else if (auto close = args.find("-close"); close != std::string::npos) {
    cl.mode = RunMode::CloseReport;
    // The reason sits at positions 1..7 and the log name from the ninth character
    // after "-close": the form "-closeNN <log name>" that the window writes.
    cl.catalogue = args.substr(1, 7);
    // With "-close02 run.log" the switch is at 0, so the reason is "close02" and the name starts
    // at 9, "run.log". A string that ends before that leaves the name empty.
    size_t nameStart = close + 9;
    cl.logFileName = nameStart < args.size() ? args.substr(nameStart) : std::string();
  }
  return cl;
}

namespace {
// Leading digits count, text without any gives 0, and so does a number outside 32 bits: "12x" is
// 12, "5000000000" is 0.
int AtoI(const std::string& s) {
  long v = std::strtol(s.c_str(), nullptr, 10);
  return (v > INT32_MAX || v < INT32_MIN) ? 0 : static_cast<int>(v);
}
}  // namespace

PreReadConfig PreReadFromXml(const std::string& xml) {
  PreReadConfig c;
  auto labels = ReadConfigureLabels(xml);
  if (!labels) {
    LOG(INFO) << " configure.xml has no configuration layout; starting with defaults";
    return c;
  }
  for (const auto& [key, text] : *labels) {
    if (key == "Downloader_id") {
      c.downloaderIdText = text;
      c.downloaderId = AtoI(text);
    } else if (key == "Site_id") {
      c.siteId = AtoI(text);
    } else if (key == "Software_name") {
      c.productName = text;
    } else if (key == "Software_version") {
      c.productVersion = text;
    } else if (key == "Download_url" || key == "Extra_download_url") {
      // The first usable URL in the order of the labels stays; the other fields would take the
      // later text if a key came twice.
      if (c.primaryUrl.empty() && !text.empty() && !platform::IsCdnUrl(text)) c.primaryUrl = text;
    } else if (key == "MainPid") {
      c.mainPid = AtoI(text);
    } else if (key == "Support32System") {
      c.support32Text = text;
    }
  }
  if (c.downloaderIdText.empty()) LOG(INFO) << " configure.xml names no Downloader_id";
  return c;
}

PreReadConfig PreReadEmbeddedConfig(const std::string& archiveBytes) {
  platform::SkinArchive& archive = platform::SkinArchive::Instance();
  if (archiveBytes.empty() || !archive.LoadFromMemory(archiveBytes)) {
    LOG(INFO) << " skin archive missing or not a zip (" << archiveBytes.size() << " bytes); starting with defaults";
    return {};
  }
  auto xml = archive.ReadFile("configure/configure.xml");
  if (!xml) {
    LOG(INFO) << " skin archive has no configure/configure.xml; starting with defaults";
    return {};
  }
  return PreReadFromXml(*xml);
}

std::string PrepareWorkFolder(const std::string& primaryUrl, const std::string& tempPath) {
  if (tempPath.empty()) {
    LOG(INFO) << " no private temporary folder: running without a work folder";
    return {};
  }
  auto slash = primaryUrl.rfind('/');
  auto dot = slash == std::string::npos ? std::string::npos : primaryUrl.find('.', slash);
  if (dot == std::string::npos) return tempPath;
  // The stem ends at the first dot after the last slash, so "files/setup.2.exe" gives "setup". It
  // holds neither slash nor dot and names a direct child of the temporary folder.
  std::string stem = primaryUrl.substr(slash + 1, dot - slash - 1);
  if (stem.empty()) return tempPath;  // "/.exe": nothing to name a folder after
  std::string folder = tempPath;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  folder += "/" + stem;
  std::string why;
  if (!platform::EnsurePrivateDir(folder, &why)) {
    LOG(INFO) << " work folder refused: " << folder << " " << why;
    return {};
  }
  return folder;
}

bool TelemetryFlagFor(int downloaderId) { return downloaderId == 277 || downloaderId == 278; }

// Built from the number, unlike the window class, which keeps the text: "007" gives
// "KVL_Downloader_7" but "QM_UI_Frame_007".
std::string InstanceMutexName(int downloaderId) { return "KVL_Downloader_" + std::to_string(downloaderId); }

std::string MainWindowClassName(const std::string& downloaderIdText) {
  return downloaderIdText.empty() ? std::string() : "QM_UI_Frame_" + downloaderIdText;
}
