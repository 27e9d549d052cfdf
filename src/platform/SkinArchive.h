#pragma once
// The skin archive (a zip) that the executable carries: built in at link time, or
// appended to the executable by tools/pack-skin (an appended archive wins). All
// windows, language files, images and configure/configure.xml are read from it in
// memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Budget of a skin archive, far above what a skin needs (a few hundred KiB in about a
// hundred files): more entries, or more bytes once inflated, make it a damaged skin.
inline constexpr uint64_t MAX_SKIN_ENTRIES = 4096;
inline constexpr uint64_t MAX_SKIN_INFLATED_BYTES = 64ull << 20;

class SkinArchive {
 public:
  // The process-wide archive that start-up hands over before any window exists.
  static SkinArchive& Instance();

  // Replaces the content with the zip in `bytes`. A buffer that is not a readable
  // zip, or one over the budget above, leaves the archive empty and returns false
  // (the caller logs it).
  bool LoadFromMemory(std::string bytes);
  void Clear();
  bool IsLoaded() const;

  // An entry's bytes by its path inside the archive ("configure/configure.xml").
  std::optional<std::string> ReadFile(std::string_view name) const;
  std::vector<std::string> FileNames() const;

 private:
  std::vector<std::pair<std::string, std::string>> files_;  // name, bytes (the archive is small)
  bool loaded_ = false;
};

// The archive bytes of the running executable: the appended archive when the file
// ends with one, otherwise the built-in archive; empty when there is neither.
std::string OwnSkinArchiveBytes();

// An appended archive: the zip bytes, then this 8-byte magic, then the zip's length
// as 8 bytes little-endian.
inline constexpr std::string_view SKIN_TRAILER_MAGIC = "QMSKIN01";
inline constexpr size_t SKIN_TRAILER_SIZE = 16;
std::string SkinTrailer(uint64_t archiveLength);
// The archive appended to `file`; nullopt when the file does not end with a valid trailer.
std::optional<std::string> ReadAppendedSkin(const std::filesystem::path& file);
// The archive linked into the executable (empty when none is linked in).
std::string BuiltinSkinArchiveBytes();

}  // namespace platform
