#pragma once
// A settings store with registry semantics, kept in SQLite: one database per hive.
//   LocalMachine: /var/lib/quillmarch-setup/machine.db when writable, else
//                 $XDG_STATE_HOME/quillmarch-setup/machine.db
//   CurrentUser:  $XDG_CONFIG_HOME/quillmarch-setup/user.db
// SETUP_SETTINGS_DIR moves both hives into one folder (tests).
// Key paths use "\" as the registry does ("SOFTWARE\Quillmarch\Downloader2.5.0");
// key paths and value names compare without regard to case; "WOW6432Node" is stored
// literally. Safe when several processes write at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class Hive { LocalMachine, CurrentUser };

enum class ValueType { String = 1, Dword = 4, MultiString = 7 };  // the registry's type numbers

class SettingsStore {
 public:
  static std::filesystem::path DatabasePath(Hive hive);

  // Each operation waits up to 10 s for a database that another process holds
  // locked. LimitTotalWait(ms) bounds the wait of all operations together instead
  // (start-up: the process must not hang on a store it cannot use); a negative value
  // restores the per-operation wait. Whenever a wait runs out, the store counts as
  // locked for the rest of the run: one line is logged and every later operation
  // fails at once, so callers take their defaults without waiting again (a new
  // non-negative limit starts afresh). Waits sleep on platform::Clock().
  static void LimitTotalWait(int64_t ms);
  // Bounds each wait of the calling thread to ms (the window's thread: one frame);
  // negative: the usual wait.
  static void LimitWaitOnThisThread(int64_t ms);

  static bool KeyExists(Hive hive, const std::string& key);
  static bool CreateKey(Hive hive, const std::string& key);
  // Deletes the key, its values and all keys below it.
  static bool DeleteKey(Hive hive, const std::string& key);
  static std::vector<std::string> SubKeyNames(Hive hive, const std::string& key);
  static std::vector<std::string> ValueNames(Hive hive, const std::string& key);
  static std::optional<ValueType> TypeOf(Hive hive, const std::string& key, const std::string& name);

  // Reads fail (nullopt) when the key or value is missing or has another type.
  static std::optional<std::string> ReadString(Hive hive, const std::string& key, const std::string& name);
  static std::optional<std::vector<std::string>> ReadMultiString(Hive hive, const std::string& key,
                                                                 const std::string& name);
  static std::optional<uint32_t> ReadDword(Hive hive, const std::string& key, const std::string& name);

  // Writes create the key (and its parents) when needed.
  static bool WriteString(Hive hive, const std::string& key, const std::string& name, const std::string& value);
  static bool WriteMultiString(Hive hive, const std::string& key, const std::string& name,
                               const std::vector<std::string>& value);
  static bool WriteDword(Hive hive, const std::string& key, const std::string& name, uint32_t value);
  static bool DeleteValue(Hive hive, const std::string& key, const std::string& name);
};

}  // namespace platform
