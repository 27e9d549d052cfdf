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
// The same, read from a file; empty when the file cannot be read.
IniSection ReadIniSection(const std::filesystem::path& file, const std::string& section);

// qm_downloader.cfg in the executable's own folder (no other folder is searched).
std::filesystem::path LocalSettingsPath();

// A [Settings] flag of qm_downloader.cfg: set only when its integer value is exactly
// 1; a missing file or key means clear. Read afresh on every call.
bool ReadLocalFlag(const std::string& key);

}  // namespace platform
