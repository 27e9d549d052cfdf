#include "platform/LocalSettings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Strings.h"

namespace platform {

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

IniSection ParseIniSection(const std::string& text, const std::string& section) {
  IniSection out;
  NoCaseLess less;
  bool inSection = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string t(Trim(line));
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      auto close = t.find(']');
      if (close == std::string::npos) continue;
      std::string name(Trim(std::string_view(t).substr(1, close - 1)));
      inSection = !less(name, section) && !less(section, name);
      continue;
    }
    if (!inSection) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key(Trim(std::string_view(t).substr(0, eq)));
    std::string value(Trim(std::string_view(t).substr(eq + 1)));
    // The profile functions strip one pair of surrounding quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!key.empty()) out.emplace(key, value);
  }
  return out;
}

namespace {
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& file, bool logRefusal) {
  auto text = ReadSmallFile(file, MAX_LOCAL_SETTINGS_BYTES, true);
  if (!text && errno != ENOENT && logRefusal)
    LOG(INFO) << " local settings file ignored, defaults used: " << file.string() << ", "
              << (errno == EINVAL  ? "not a regular file"
                  : errno == EFBIG ? "larger than 64 KiB"
                                   : std::strerror(errno));
  return text;
}

std::mutex g_mutex;
bool g_read = false;
std::filesystem::path g_path;
std::string g_text;
}  // namespace

IniSection ReadIniSection(const std::filesystem::path& file, const std::string& section) {
  auto text = ReadSettingsFile(file, false);
  return text ? ParseIniSection(*text, section) : IniSection();
}

std::filesystem::path LocalSettingsPath() { return ModuleDir() / "qm_downloader.cfg"; }

IniSection LocalSettingsSection(const std::string& section) {
  std::filesystem::path path = LocalSettingsPath();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_read || path != g_path) {
    g_text = ReadSettingsFile(path, true).value_or(std::string());
    g_path = path;
    g_read = true;
  }
  return ParseIniSection(g_text, section);
}

void ReloadLocalSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_read = false;
}

bool ReadLocalFlag(const std::string& key) {
  IniSection settings = LocalSettingsSection("Settings");
  auto it = settings.find(key);
  if (it == settings.end()) return false;
  // An integer read: leading digits count ("1 ; on" is 1), anything else is 0.
  return std::strtol(it->second.c_str(), nullptr, 10) == 1;
}

}  // namespace platform
