#include "platform/SettingsStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Logging.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

const char* const PROGRAM_FOLDER = "quillmarch-setup";
const int BUSY_TIMEOUT_MS = 10000;  // another process may hold the write lock for a moment
const int64_t BUSY_STEP_MS = 20;

// Milliseconds of waiting left for all operations together; negative: no total limit.
std::atomic<int64_t> g_waitLeftMs{-1};
// A wait ran out once: the store counts as locked for the rest of the run, and every
// later operation fails at once (its caller takes the default) instead of waiting again.
std::atomic<bool> g_givenUp{false};
// The longest one operation of this thread waits; negative: the usual wait.
thread_local int64_t t_threadLimitMs = -1;

int GiveUp(const char* why) {
  if (!g_givenUp.exchange(true))
    LOG(INFO) << " settings store: locked by another process and " << why
              << "; going on with defaults for the rest of the run";
  return 0;
}

// Busy handler: sleeps in short steps on the program clock, up to the usual wait per
// operation (or this thread's shorter limit), or under a total limit, taking each step
// from that budget; a spent wait ends it at once (the operation then fails as busy).
int BusyHandler(void*, int count) {
  if (g_givenUp.load()) return 0;
  for (;;) {
    int64_t left = g_waitLeftMs.load();
    if (left < 0) {
      const int64_t limit =
          t_threadLimitMs >= 0 ? std::min<int64_t>(t_threadLimitMs, BUSY_TIMEOUT_MS) : BUSY_TIMEOUT_MS;
      const int64_t waited = static_cast<int64_t>(count) * BUSY_STEP_MS;
      if (waited >= limit) return GiveUp("the wait is spent");
      Clock().SleepMs(std::min(BUSY_STEP_MS, limit - waited));
      return 1;
    }
    if (left == 0) return GiveUp("the wait of start-up is spent");
    const int64_t step = std::min(BUSY_STEP_MS, left);
    if (g_waitLeftMs.compare_exchange_weak(left, left - step)) {
      Clock().SleepMs(step);
      return 1;
    }
  }
}

// sqlite's message for the last failure of `db`, copied out before any log statement:
// the logger holds its lock while a line is built, and the busy handler logs while
// sqlite holds the connection's lock, so calling into sqlite inside a line would take
// the two locks in both orders.
std::string ErrorText(sqlite3* db) {
  const char* text = db ? sqlite3_errmsg(db) : nullptr;
  return text ? text : "out of memory";
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string Home() { return EnvOr("HOME", "/tmp"); }

// "\A\\B\" -> "A\B": the registry ignores empty parts and outer separators.
std::string NormalizeKey(const std::string& key) {
  std::string out, part;
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out += '\\';
    out += part;
    part.clear();
  };
  for (char c : key) {
    if (c == '\\') flush();
    else part += c;
  }
  flush();
  return out;
}

std::string ParentOf(const std::string& key) {
  auto pos = key.rfind('\\');
  return pos == std::string::npos ? std::string() : key.substr(0, pos);
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS keys(path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    " parent TEXT NOT NULL COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
    "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name));";

// Opens the hive's database. For reads a missing database is not created: every
// lookup simply fails, as on a fresh machine.
Db Open(Hive hive, bool forWrite) {
  fs::path path = SettingsStore::DatabasePath(hive);
  std::error_code ec;
  if (!forWrite && !fs::exists(path, ec)) return nullptr;
  if (forWrite) fs::create_directories(path.parent_path(), ec);
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    const std::string why = ErrorText(raw);
    LOG(INFO) << " settings store: cannot open " << path.string() << ": " << why;
    return nullptr;
  }
  sqlite3_busy_handler(raw, BusyHandler, nullptr);
  // WAL lets readers go on while a writer commits; NORMAL sync is still crash-safe in WAL.
  sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  if (sqlite3_exec(raw, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string why = ErrorText(raw);
    LOG(INFO) << " settings store: unusable database " << path.string() << ": " << why;
    return nullptr;
  }
  return db;
}

Stmt Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    const std::string why = ErrorText(db);
    LOG(INFO) << " settings store: " << why;
    return nullptr;
  }
  return Stmt(s);
}

void Bind(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool KeyRowExists(sqlite3* db, const std::string& key) {
  if (key.empty()) return true;  // the hive's root always exists
  Stmt s = Prepare(db, "SELECT 1 FROM keys WHERE path = ?1");
  if (!s) return false;
  Bind(s.get(), 1, key);
  return sqlite3_step(s.get()) == SQLITE_ROW;
}

// Adds the key and every missing parent (inside the caller's transaction).
bool EnsureKey(sqlite3* db, const std::string& key) {
  Stmt s = Prepare(db, "INSERT OR IGNORE INTO keys(path, parent) VALUES(?1, ?2)");
  if (!s) return false;
  for (std::string k = key; !k.empty(); k = ParentOf(k)) {
    sqlite3_reset(s.get());
    Bind(s.get(), 1, k);
    Bind(s.get(), 2, ParentOf(k));
    if (sqlite3_step(s.get()) != SQLITE_DONE) return false;
  }
  return true;
}

// Runs `body` inside one write transaction; IMMEDIATE takes the write lock at
// once so two processes never both read-then-write the same rows.
template <class F>
bool WriteTransaction(Hive hive, F&& body) {
  Db db = Open(hive, true);
  if (!db) return false;
  if (!Exec(db.get(), "BEGIN IMMEDIATE")) {
    const std::string why = ErrorText(db.get());
    LOG(INFO) << " settings store: busy: " << why;
    return false;
  }
  if (!body(db.get())) {
    Exec(db.get(), "ROLLBACK");
    return false;
  }
  if (!Exec(db.get(), "COMMIT")) {
    const std::string why = ErrorText(db.get());
    LOG(INFO) << " settings store: commit failed: " << why;
    Exec(db.get(), "ROLLBACK");
    return false;
  }
  return true;
}

bool WriteValue(Hive hive, const std::string& key, const std::string& name, ValueType type, const std::string& data) {
  std::string k = NormalizeKey(key);
  return WriteTransaction(hive, [&](sqlite3* db) {
    if (!EnsureKey(db, k)) return false;
    // ON CONFLICT keeps the name's first spelling, as the registry does.
    Stmt s = Prepare(db,
                     "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                     " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!s) return false;
    Bind(s.get(), 1, k);
    Bind(s.get(), 2, name);
    sqlite3_bind_int(s.get(), 3, static_cast<int>(type));
    sqlite3_bind_blob(s.get(), 4, data.data(), (int)data.size(), SQLITE_TRANSIENT);
    return sqlite3_step(s.get()) == SQLITE_DONE;
  });
}

std::optional<std::string> ReadValue(Hive hive, const std::string& key, const std::string& name, ValueType type) {
  Db db = Open(hive, false);
  if (!db) return std::nullopt;
  Stmt s = Prepare(db.get(), "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
  if (!s) return std::nullopt;
  Bind(s.get(), 1, NormalizeKey(key));
  Bind(s.get(), 2, name);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_int(s.get(), 0) != static_cast<int>(type)) return std::nullopt;
  const void* blob = sqlite3_column_blob(s.get(), 1);
  int size = sqlite3_column_bytes(s.get(), 1);
  return blob ? std::string(static_cast<const char*>(blob), size) : std::string();
}

std::vector<std::string> Column(Hive hive, const char* sql, const std::string& key) {
  std::vector<std::string> out;
  Db db = Open(hive, false);
  if (!db) return out;
  Stmt s = Prepare(db.get(), sql);
  if (!s) return out;
  Bind(s.get(), 1, NormalizeKey(key));
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s.get(), 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  return out;
}

}  // namespace

void SettingsStore::LimitWaitOnThisThread(int64_t ms) { t_threadLimitMs = ms; }

void SettingsStore::LimitTotalWait(int64_t ms) {
  // A new budget (a start) asks the store afresh; lifting it keeps what was found.
  if (ms >= 0) g_givenUp.store(false);
  g_waitLeftMs.store(ms < 0 ? -1 : ms);
}

fs::path SettingsStore::DatabasePath(Hive hive) {
  const char* file = hive == Hive::LocalMachine ? "machine.db" : "user.db";
  std::string moved = EnvOr("SETUP_SETTINGS_DIR", "");
  if (!moved.empty()) return fs::path(moved) / file;
  if (hive == Hive::CurrentUser) return fs::path(EnvOr("XDG_CONFIG_HOME", Home() + "/.config")) / PROGRAM_FOLDER / file;
  fs::path system = fs::path("/var/lib") / PROGRAM_FOLDER;
  std::error_code ec;
  bool writable = fs::is_directory(system, ec) ? ::access(system.c_str(), W_OK | X_OK) == 0
                                               : ::access("/var/lib", W_OK | X_OK) == 0;
  if (writable) return system / file;
  return fs::path(EnvOr("XDG_STATE_HOME", Home() + "/.local/state")) / PROGRAM_FOLDER / file;
}

bool SettingsStore::KeyExists(Hive hive, const std::string& key) {
  std::string k = NormalizeKey(key);
  if (k.empty()) return true;
  Db db = Open(hive, false);
  return db && KeyRowExists(db.get(), k);
}

bool SettingsStore::CreateKey(Hive hive, const std::string& key) {
  std::string k = NormalizeKey(key);
  return WriteTransaction(hive, [&](sqlite3* db) { return EnsureKey(db, k); });
}

bool SettingsStore::DeleteKey(Hive hive, const std::string& key) {
  std::string k = NormalizeKey(key);
  if (k.empty()) return false;  // the hive's root stays
  return WriteTransaction(hive, [&](sqlite3* db) {
    if (!KeyRowExists(db, k)) return false;
    // substr keeps '%' and '_' in key names literal (LIKE would not).
    const char* keysSql =
        "DELETE FROM keys WHERE path = ?1 OR "
        "(length(path) > length(?1) AND substr(path, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE)";
    const char* valsSql =
        "DELETE FROM vals WHERE key = ?1 OR "
        "(length(key) > length(?1) AND substr(key, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE)";
    for (const char* sql : {keysSql, valsSql}) {
      Stmt s = Prepare(db, sql);
      if (!s) return false;
      Bind(s.get(), 1, k);
      if (sqlite3_step(s.get()) != SQLITE_DONE) return false;
    }
    return true;
  });
}

std::vector<std::string> SettingsStore::SubKeyNames(Hive hive, const std::string& key) {
  std::vector<std::string> names = Column(hive, "SELECT path FROM keys WHERE parent = ?1 ORDER BY path", key);
  for (auto& n : names) {
    auto pos = n.rfind('\\');
    if (pos != std::string::npos) n = n.substr(pos + 1);
  }
  return names;
}

std::vector<std::string> SettingsStore::ValueNames(Hive hive, const std::string& key) {
  return Column(hive, "SELECT name FROM vals WHERE key = ?1 ORDER BY rowid", key);
}

std::optional<ValueType> SettingsStore::TypeOf(Hive hive, const std::string& key, const std::string& name) {
  Db db = Open(hive, false);
  if (!db) return std::nullopt;
  Stmt s = Prepare(db.get(), "SELECT type FROM vals WHERE key = ?1 AND name = ?2");
  if (!s) return std::nullopt;
  Bind(s.get(), 1, NormalizeKey(key));
  Bind(s.get(), 2, name);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  int t = sqlite3_column_int(s.get(), 0);
  if (t != 1 && t != 4 && t != 7) return std::nullopt;
  return static_cast<ValueType>(t);
}

std::optional<std::string> SettingsStore::ReadString(Hive hive, const std::string& key, const std::string& name) {
  return ReadValue(hive, key, name, ValueType::String);
}

// Multi-strings are stored as each string followed by a NUL, so empty entries survive.
std::optional<std::vector<std::string>> SettingsStore::ReadMultiString(Hive hive, const std::string& key,
                                                                       const std::string& name) {
  auto data = ReadValue(hive, key, name, ValueType::MultiString);
  if (!data) return std::nullopt;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data->size()) {
    size_t end = data->find('\0', start);
    if (end == std::string::npos) end = data->size();
    out.push_back(data->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<uint32_t> SettingsStore::ReadDword(Hive hive, const std::string& key, const std::string& name) {
  auto data = ReadValue(hive, key, name, ValueType::Dword);
  if (!data || data->size() != 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>((*data)[i]);
  return v;
}

bool SettingsStore::WriteString(Hive hive, const std::string& key, const std::string& name, const std::string& value) {
  return WriteValue(hive, key, name, ValueType::String, value);
}

bool SettingsStore::WriteMultiString(Hive hive, const std::string& key, const std::string& name,
                                     const std::vector<std::string>& value) {
  std::string data;
  for (const auto& s : value) {
    data += s;
    data += '\0';
  }
  return WriteValue(hive, key, name, ValueType::MultiString, data);
}

bool SettingsStore::WriteDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xff);  // little-endian, as REG_DWORD
  return WriteValue(hive, key, name, ValueType::Dword, data);
}

bool SettingsStore::DeleteValue(Hive hive, const std::string& key, const std::string& name) {
  std::string k = NormalizeKey(key);
  return WriteTransaction(hive, [&](sqlite3* db) {
    Stmt s = Prepare(db, "DELETE FROM vals WHERE key = ?1 AND name = ?2");
    if (!s) return false;
    Bind(s.get(), 1, k);
    Bind(s.get(), 2, name);
    return sqlite3_step(s.get()) == SQLITE_DONE && sqlite3_changes(db) > 0;
  });
}

}  // namespace platform
