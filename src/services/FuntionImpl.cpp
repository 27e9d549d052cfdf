#include "services/FuntionImpl.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Clock.h"
#include "platform/DesktopOpen.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "platform/Signature.h"
#include "platform/SkinArchive.h"
#include "platform/Strings.h"
#include "platform/SystemInfo.h"
#include "platform/TelemetrySink.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::SettingsStore;

namespace FuntionImpl {
namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// At most `count` characters (code points) of UTF-8 text.
std::string FirstChars(const std::string& text, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
    // falls just before the first byte of character count + 1: "éa" with count 1 is C3 A9 61 and
    // is cut at index 2, keeping both bytes of "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// atoi without its undefined overflow: leading blanks, a sign, digits; clamped.
int ToInt(const std::string& text) {
  // Text without leading digits gives 0. strtoll saturates at the limits of long long, and the
  // clamp then brings the value into int range: "3000000000" gives 2147483647.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

void ReportStartError(int error) {
  platform::Telemetry().AddUserLog("Other", "StartWindowError", std::to_string(error).c_str(), false);
}

}  // namespace

// ---- Signature verification -------------------------------------------------------

bool VerifyEmbeddedSignature(const std::string& filePath, const platform::SignedContentDigest* digest) {
  const platform::TrustResult trust = platform::VerifyFileTrust(filePath, digest);
  std::string message;
  // Stays false unless the result is 0, so a code added to the switch later counts as a failed
  // check until it sets the answer itself.
  bool answer = false;
  switch (trust.result) {
    case 0:
      message = "The file \"" + filePath + "\" is signed and the signature was verified.";
      answer = true;
      break;
    case platform::TRUST_E_NOSIGNATURE:
      // The same result code covers a file without a signature and a check that could not be done;
      // lastError tells the two apart. This changes only the logged text, as the answer is false
      // for both.
      if (trust.lastError == platform::TRUST_E_NOSIGNATURE ||
          trust.lastError == platform::TRUST_E_SUBJECT_FORM_UNKNOWN ||
          trust.lastError == platform::TRUST_E_PROVIDER_UNKNOWN) {
        message = "The file \"" + filePath + "\" is not signed.";
      } else {
        message = "An unknown error occurred trying to verify the signature of the \"" + filePath + "\" file.";
      }
      break;
    case platform::TRUST_E_EXPLICIT_DISTRUST: message = "The signature is present, but specifically disallowed."; break;
    case platform::TRUST_E_SUBJECT_NOT_TRUSTED: message = "The signature is present, but not trusted."; break;
    case platform::CRYPT_E_SECURITY_SETTINGS:
      message =
          "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't explicitly trusted "
          "by the admin and admin policy has disabled user trust. No signature, publisher or timestamp errors.";
      break;
    default: {
      char buffer[32];
      // The text needs at most 22 bytes: 12 up to "0x", 8 hex digits, the full stop and the
      // terminator.
      std::snprintf(buffer, sizeof buffer, "Error is: 0x%x.", static_cast<uint32_t>(trust.result));
      message = buffer;
    }
  }
  // A long path can push the message over the limit. Counting characters rather than bytes keeps a
  // multi-byte character in the path from being split in the log.
  message = FirstChars(message, 255);
  if (trust.result != 0 && !trust.detail.empty()) LOG(INFO) << " Signature check: " << trust.detail;
  LOG(INFO) << " VerifyEmbeddedSignature result is " << trust.result << ", " << message;
  return answer;
}

// ---- System information -----------------------------------------------------------

std::string GetOSVersion(float& version) {
  version = 10.0f;
  return platform::OsPrettyName();
}

// The key is chosen once, by existence: if the first one exists but holds no build value, the
// second is not consulted. Build 21999 gives false and 22000 gives true; text that is not a number
// reads as 0 and so gives false.
bool IsWindows11() {
  std::string key = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion";
  if (!SettingsStore::KeyExists(Hive::LocalMachine, key)) {
    key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    if (!SettingsStore::KeyExists(Hive::LocalMachine, key)) return false;
  }
  auto build = SettingsStore::ReadString(Hive::LocalMachine, key, "CurrentBuild");
  if (!build) build = SettingsStore::ReadString(Hive::LocalMachine, key, "CurrentBuildNumber");
  return build && ToInt(*build) > 21999;
}

bool IsWow64() { return platform::Is64BitMachine(); }

std::string GetNetFrameworkVersion() {
  auto value = SettingsStore::ReadString(Hive::LocalMachine,
                                         "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client", "Version");
  if (!value) return {};
  // Cuts the value at an embedded NUL, if it has one. Without one, find returns npos and the whole
  // text is kept.
  return value->substr(0, value->find('\0'));
}

// Scans the file for the key "NetFrameworkVersion" after a "[Settings]" line and stops at
// "[Text]". The scan does not end at a match, so the last matching line decides. A missing file
// and a missing key both give an empty text.
std::string ReadNetFrameCheck(const std::string& folder) {
  const fs::path file = fs::path(folder) / "NetFrameCheck.db";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  std::string version;
  bool inSettings = false;
  std::string line;
  // Lines are read in pieces of at most 1023 bytes, each piece with its line break.
  auto next = [&in](std::string& piece) {
    piece.clear();
    char c;
    // The size is tested before the read, so a full piece does not swallow a byte that belongs to
    // the next one. The rest of an overlong line is then handled as a line of its own.
    while (piece.size() < 1023 && in.get(c)) {
      piece += c;
      if (c == '\n') break;
    }
    return !piece.empty();
  };
  while (next(line)) {
    // The line break is counted here, so this drops blank lines ending in "\n" or "\r\n".
    if (line.size() <= 2) continue;
    if (line.find("[Text]") != std::string::npos) break;
    if (line.find("[Settings]") != std::string::npos) {
      inSettings = true;
      continue;
    }
    if (!inSettings) continue;
    const size_t eq = line.find('=');
    // The whole text before "=" must equal the key; a blank on either side of the key makes the
    // line one to skip.
    if (eq == std::string::npos || line.compare(0, eq, "NetFrameworkVersion") != 0) continue;
    version = line.substr(eq + 1);
    // The line break belongs to the line, not to the version.
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  }
  return version;
}

// "4.8" gives 4, 8, 0, 0, and a fifth number is ignored. An empty part counts as 0 but keeps its
// place: "4..8" gives 4, 0, 8, 0.
void ParseVersion(const std::string& text, int parts[4]) {
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  size_t start = 0;
  // A trailing dot leaves start equal to the size, where substr still returns an empty text;
  // beyond the size it would throw.
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    size_t dot = text.find('.', start);
    parts[i] = ToInt(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
}

bool WillShowNetFrameCheck(const std::string& folder) {
  const std::string needed = ReadNetFrameCheck(folder);
  if (needed.empty()) return false;
  const std::string installed = GetNetFrameworkVersion();
  LOG(INFO) << " LocalNetFrame: " << installed << ", NeedNetFrame: " << needed;
  int have[4], need[4];
  ParseVersion(installed, have);
  ParseVersion(needed, need);
  // The first differing part decides, from the left: installed 4.7.2 against needed 4.8 compares 4
  // with 4, then 7 with 8, and answers true. With nothing installed the parts are all 0, so a
  // needed version above zero answers true. Equal versions answer false.
  for (int i = 0; i < 4; ++i) {
    if (have[i] != need[i]) return have[i] < need[i];
  }
  return false;
}

namespace {
bool IsOwnExecutable(const std::string& filePath) {
  std::error_code ec;
  // Compares the files themselves and not the spelling of the paths, so a link to the executable
  // matches too. With the error code passed, a path that does not exist gives false instead of an
  // exception.
  return !filePath.empty() && fs::equivalent(filePath, platform::ModulePath(), ec);
}
}  // namespace

std::string GetFileVersionText(const std::string& filePath) {
  return IsOwnExecutable(filePath) ? std::string(SETUP_FILE_VERSION) : std::string();
}

FileVersionStrings GetFileVersionStrings(const std::string& filePath) {
  if (!IsOwnExecutable(filePath)) return {};
  return {"Setup", SETUP_FILE_VERSION, "", "Setup"};
}

double GetScreenInfo(int& width, int& height) {
  platform::ScreenInfo info;
  if (!platform::QueryScreen(info)) {
    width = height = 0;
    return 1.0;
  }
  width = info.width;
  height = info.height;
  return info.scale;
}

namespace {
// Searches depth first: each subfolder is tested for the name, then searched completely before its
// next sibling. With "a/x/f" and "b/f" present, a search for "f" returns the one under "a". A
// folder that cannot be read counts as having no subfolders.
std::string FindInSubfolders(const fs::path& folder, const fs::path& name, int depth) {
  if (depth > 64) return {};  // deeper than any real install tree
  std::error_code ec;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Linked folders are not followed: a link back up would never end.
    if (it->is_directory(ec) && !it->is_symlink(ec)) subfolders.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes the same tree give the same match each
  // time.
  std::sort(subfolders.begin(), subfolders.end());
  for (const auto& sub : subfolders) {
    fs::path candidate = sub / name;
    if (fs::exists(candidate, ec)) return candidate.string();
    std::string found = FindInSubfolders(sub, name, depth + 1);
    if (!found.empty()) return found;
  }
  return {};
}
}  // namespace

std::string FindFileInTree(const std::string& folder, const std::string& name) {
  // The name stays below the folder: no absolute names, no "..".
  fs::path relative(name);
  // Joining a path with an absolute one discards the left side, so an absolute name would leave
  // the folder. A relative name with subfolders, such as "bin/app", is accepted.
  if (name.empty() || relative.is_absolute()) return {};
  for (const auto& part : relative) {
    if (part == "..") return {};
  }
  return FindInSubfolders(folder, relative, 0);
}

std::string RegReadString(const std::string& keyPath, const std::string& valueName) {
  // A missing value and a stored empty text look the same to the caller.
  return SettingsStore::ReadString(Hive::LocalMachine, keyPath, valueName).value_or(std::string());
}

bool RegWriteString(const std::string& keyPath, const std::string& valueName, const std::string& text) {
  return SettingsStore::WriteString(Hive::LocalMachine, keyPath, valueName, text);
}

std::string GetChannelType(int siteId) {
  switch (siteId) {
    case 2:
    case 8:
    case 74:
    case 84:
    case 206:
    case 293:
    case 305:
    case 338: return "PPC";
    case 54:
    case 93:
    case 290:
    case 354: return "CN";
    default: return "SEO";
  }
}

namespace {
// One row of configure/channels.ini:  <site id> = <name> [| <marker>: <name>]...
// A marker "bing" matches "_bing_" or "_bing." in the lower-cased text.
std::optional<std::string> ChannelFromTable(const std::string& table, int siteId, const std::string& lowerText) {
  std::istringstream in(table);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = std::string(platform::Trim(line));
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other section header switches matching off again, so rows count only under
      // "[channels]", in whatever case it is written.
      inSection = Lower(line) == "[channels]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    const std::string id(platform::Trim(std::string_view(line).substr(0, eq)));
    // The id is compared as text, which needs no number parsing and cannot overflow. As a result
    // "054" does not match site 54, and a negative site id matches no row.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id != std::to_string(siteId)) continue;
    std::vector<std::string> fields;
    std::istringstream row(line.substr(eq + 1));
    for (std::string f; std::getline(row, f, '|');) fields.emplace_back(platform::Trim(f));
    // A row without a base name is passed over, and a later row with the same id can still answer.
    if (fields.empty() || fields[0].empty()) continue;
    for (size_t i = 1; i < fields.size(); ++i) {
      const size_t colon = fields[i].find(':');
      if (colon == std::string::npos) continue;
      const std::string marker = Lower(std::string(platform::Trim(std::string_view(fields[i]).substr(0, colon))));
      const std::string name(platform::Trim(std::string_view(fields[i]).substr(colon + 1)));
      if (marker.empty() || name.empty()) continue;
      // Markers are tried in row order and the first hit wins. For the row "54 = base | bing:
      // other", the text "setup_bing.exe" contains "_bing." and gives "other", while
      // "setup_bingo.exe" gives "base". The closing "_" or "." is what keeps longer words from
      // matching.
      if (lowerText.find("_" + marker + "_") != std::string::npos ||
          lowerText.find("_" + marker + ".") != std::string::npos) {
        return name;
      }
    }
    return fields[0];
  }
  return std::nullopt;
}
}  // namespace

std::string GetChannelName(int siteId, const std::string& text) {
  const std::string lowerText = Lower(text);
  // The table has the first say, even for site 1; the fixed name and the plain number serve only
  // when the archive has no table or the table has no usable row.
  if (auto table = platform::SkinArchive::Instance().ReadFile("configure/channels.ini")) {
    if (auto name = ChannelFromTable(*table, siteId, lowerText)) return *name;
  }
  if (siteId == 1) return "QM";
  return std::to_string(siteId);
}

std::string GetChinaTime() {
  // The offset is added to the time itself and gmtime_r then splits it, so the machine's own time
  // zone plays no part. 20:30 UTC becomes 04:30 on the next day.
  const time_t china = std::chrono::system_clock::to_time_t(platform::Clock().Now()) + 8 * 3600;
  std::tm t{};
  gmtime_r(&china, &t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

namespace {
constexpr const char* FIREWALL_LIST_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
    "AuthorizedApplications\\List";
constexpr const char* FIREWALL_APP_NAME = "Quillmarch_steup1.0.0.1";
}  // namespace

// Nothing on this platform stands in for the firewall's list of authorised programs:
// the entry is only recorded in the settings store, and the printed line says so.
int AddFirewallException(const std::string& programPath) {
  if (programPath.empty()) {
    std::printf("put_ProcessImageFileName failed: 0x%08lx\n", 0x80070057ul);  // E_INVALIDARG
    std::fflush(stdout);
    return -1;
  }
  // Each entry: "<path>:<scope>:<Enabled|Disabled>:<name>", named after the path.
  if (auto entry = SettingsStore::ReadString(Hive::LocalMachine, FIREWALL_LIST_KEY, programPath)) {
    if (entry->starts_with(programPath + ":")) {
      std::istringstream rest(entry->substr(programPath.size() + 1));
      std::string scope, state;
      std::getline(rest, scope, ':');
      std::getline(rest, state, ':');
      if (Lower(state) == "enabled") {
        std::printf("Authorized application %s is already recorded in the settings store (no firewall is changed).\n",
                    programPath.c_str());
        std::fflush(stdout);
        return 0;
      }
    }
  }
  if (!SettingsStore::WriteString(Hive::LocalMachine, FIREWALL_LIST_KEY, programPath,
                                  programPath + ":*:Enabled:" + FIREWALL_APP_NAME)) {
    std::printf("Authorized application %s could not be recorded in the settings store: 0x%08lx\n", programPath.c_str(),
                0x80004005ul);  // E_FAIL
    std::fflush(stdout);
    return -1;
  }
  std::printf("Authorized application %s recorded in the settings store (no firewall is changed).\n",
              programPath.c_str());
  std::fflush(stdout);
  return 0;
}

// ---- Processes --------------------------------------------------------------------

int StartTargetMainExe(const std::string& command, int launch) {
  std::error_code ec;
  if (launch != 0) {
    // The working folder runs from after the opening quote to the command's last
    // separator, as the product expects to be started from its own folder.
    std::string workingDir;
    const size_t last = command.rfind('/');
    if (last != std::string::npos && last >= 1) workingDir = command.substr(1, last);
    std::vector<std::string> argv = platform::SplitCommandLine(command);
    // When an argument holds a "/", that text runs across the closing quote and names no
    // folder; the program's own folder is what was meant.
    if (!workingDir.empty() && !fs::is_directory(workingDir, ec)) {
      const size_t programSlash = argv[0].rfind('/');
      if (programSlash != std::string::npos) workingDir = argv[0].substr(0, programSlash + 1);
    }
    // The desktop's activation token goes along, so the compositor lets the product take
    // the focus the user gave the wizard.
    platform::SpawnResult started = platform::Launch({std::move(argv), workingDir, platform::ActivationEnvironment()});
    if (started.error != 0) {
      LOG(INFO) << "CreateProcess failed3 (" << started.error << ")";
      ReportStartError(started.error);
      return -1;
    }
    started.child.Detach();
    return 0;
  }

  const std::string path = command.size() >= 2 ? command.substr(1, command.size() - 2) : std::string();
  if (path.empty() || !fs::exists(path, ec)) {
    LOG(INFO) << " CreateProcess failed1 (" << 2 << ")";
    ReportStartError(2);
    return -1;
  }
  if (int error = platform::ShowInFileManager(path); error != 0) {
    LOG(INFO) << " CreateProcess failed2 (" << error << ")";
    ReportStartError(error);
    return -1;
  }
  return 0;
}

int FindProcessByFullPath(const std::string& fullPath, bool kill, bool alsoTmp) {
  // Paths here are case-sensitive, and a process is only ever matched by the file it
  // runs, so nothing is found or ended that the caller did not name.
  const size_t slash = fullPath.rfind('/');
  const std::string name = slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
  // The twin an installer runs from: the same name with ".tmp" for its extension.
  std::string tmpName;
  if (alsoTmp) {
    const size_t dot = name.rfind('.');
    tmpName = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".tmp";
  }
  const pid_t self = getpid();

  auto processes = platform::ListOwnProcesses();
  if (!processes) return -2;
  int found = -1;
  for (const auto& entry : *processes) {
    const bool twinName = alsoTmp && entry.exeName == tmpName;
    if (entry.exeName != name && !twinName) continue;
    LOG(INFO) << " Find proc: " << entry.pid;
    if (entry.pid == self) continue;
    auto process = platform::OpenedProcess::Open(entry.pid);
    if (!process) continue;
    const std::string modulePath = process->ExecutablePath();
    LOG(INFO) << " Get proc info: " << modulePath.size() << ", " << modulePath.size();
    if (modulePath.empty()) continue;
    const bool same = modulePath == fullPath || process->RunsFile(fullPath);
    const bool twin = twinName && modulePath.find(".tmp") != std::string::npos;
    if (!same && !twin) continue;
    found = entry.pid;
    if (kill) {
      const int error = process->Kill();
      LOG(INFO) << " Kill proc: " << (error == 0 ? 1 : 0) << ", " << error;
    }
    if (!alsoTmp) break;
  }
  return found;
}

}  // namespace FuntionImpl
