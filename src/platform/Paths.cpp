#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/Logging.h"
#include "platform/SafeFile.h"

namespace platform {
namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
fs::path g_testPath;  // empty: the real executable

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// Without HOME, the account's own home folder (never a shared one such as /tmp).
fs::path HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool CanWriteIn(const fs::path& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }
}  // namespace

fs::path ModulePath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_testPath.empty()) return g_testPath;
  }
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path ModuleDir() { return ModulePath().parent_path(); }

void SetModulePathForTesting(const fs::path& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testPath = path;
}

namespace {
fs::path CacheTempDir() {
  return fs::path(EnvOr("XDG_CACHE_HOME", (HomeDir() / ".cache").string())) / "quillmarch-setup" / "temp";
}
}  // namespace

std::filesystem::path TempPathWanted() {
  const char* const FAMILY = "quillmarch-setup";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
    return fs::path(tmp) / (std::string(FAMILY) + "-" + std::to_string(::geteuid()));
  return CacheTempDir();
}

namespace {
std::string WithSlash(const fs::path& dir) {
  std::string s = dir.lexically_normal().string();
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The folders used in place of refused ones, for the rest of the run.
std::mutex g_fallbackMutex;
std::map<std::string, std::string> g_fallbacks;
}  // namespace

std::string TempPath() {
  const fs::path dir = TempPathWanted();
  std::string why;
  if (EnsurePrivateDir(dir, &why)) return WithSlash(dir);
  const char* tmp = std::getenv("TMPDIR");
  // Only a name someone else took is worked around; a TMPDIR where nothing can be made
  // is the caller's error path, as before.
  struct stat taken {};
  if (tmp == nullptr || *tmp == '\0' || ::lstat(dir.c_str(), &taken) != 0) {
    LOG(INFO) << " temporary folder refused: " << dir.string() << " " << why;
    return {};
  }
  // In a shared TMPDIR anyone may take the name first. Refusing it is right, but must
  // not stop every install: a private folder elsewhere serves instead, the cache
  // folder (the same for every start) or else a new one under TMPDIR.
  std::lock_guard lock(g_fallbackMutex);
  if (auto known = g_fallbacks.find(dir.string()); known != g_fallbacks.end()) {
    if (EnsurePrivateDir(known->second)) return known->second;
    g_fallbacks.erase(known);
  }
  std::string fallback;
  const fs::path cache = CacheTempDir();
  if (EnsurePrivateDir(cache)) {
    fallback = WithSlash(cache);
  } else {
    std::string pattern = (fs::path(tmp) / (dir.filename().string() + "-XXXXXX")).string();
    if (const char* made = ::mkdtemp(pattern.data())) fallback = WithSlash(made);
  }
  LOG(INFO) << " temporary folder refused: " << dir.string() << " " << why
            << (fallback.empty() ? std::string(", and no private folder could be made instead")
                                 : ", using " + fallback + " instead");
  if (!fallback.empty()) g_fallbacks[dir.string()] = fallback;
  return fallback;
}

fs::path ProgramFilesDir() {
  // SETUP_PROGRAMS_DIR moves the default install folder's parent (a private one per
  // test run, so that runs side by side never install into one folder).
  if (const std::string moved = EnvOr("SETUP_PROGRAMS_DIR", ""); !moved.empty() && moved.front() == '/') return moved;
  if (CanWriteIn("/opt")) return "/opt";
  return EnvOr("XDG_DATA_HOME", (HomeDir() / ".local/share").string());
}

fs::path DesktopDir() {
  // user-dirs.dirs holds lines such as XDG_DESKTOP_DIR="$HOME/Desktop".
  fs::path config = EnvOr("XDG_CONFIG_HOME", (HomeDir() / ".config").string());
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = HomeDir().string() + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return HomeDir() / "Desktop";
}

}  // namespace platform
