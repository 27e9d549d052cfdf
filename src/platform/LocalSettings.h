#pragma once
// The local settings file qm_downloader.cfg beside the executable, and the small
// INI reader it needs (sections and keys compare without regard to case, as the
// Windows profile functions do).
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace platform {

// Case-insensitive ordering for section and key names.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using IniSection = std::map<std::string, std::string, NoCaseLess>;

// All key=value pairs of `section` in an INI text. Lines that are not INI (binary
// junk, missing '=') are skipped; the first occurrence of a key wins.
IniSection ParseIniSection(const std::string& text, const std::string& section);
// The same, read from a file; empty when the file cannot be read or is not a regular
// file of at most MAX_LOCAL_SETTINGS_BYTES.
IniSection ReadIniSection(const std::filesystem::path& file, const std::string& section);

// qm_downloader.cfg in the executable's own folder (no other folder is searched).
std::filesystem::path LocalSettingsPath();

// A settings file is a few lines; anything larger is not one.
inline constexpr size_t MAX_LOCAL_SETTINGS_BYTES = 64 * 1024;

// A section of qm_downloader.cfg. The file is read once (again only after
// ReloadLocalSettings or when the executable's path changes); a file that is not a
// regular file under MAX_LOCAL_SETTINGS_BYTES (a FIFO, a device, a huge file) is
// logged and reads as empty, so every value takes its default.
IniSection LocalSettingsSection(const std::string& section);
// Forgets the text read before; start-up calls it once, tests after writing the file.
void ReloadLocalSettings();

// A [Settings] flag of qm_downloader.cfg: set only when its integer value is exactly
// 1; a missing file or key means clear.
bool ReadLocalFlag(const std::string& key);

}  // namespace platform
