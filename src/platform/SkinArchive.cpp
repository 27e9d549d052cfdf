/*
 * Finds a zip archive attached to the program and serves its files from memory.
 * OwnSkinArchiveBytes picks the raw bytes, taking an archive appended to the executable before one
 * linked in. LoadFromMemory inflates such bytes into the list of names and contents that ReadFile
 * and FileNames answer from, so lookups find nothing until a load succeeds. SkinTrailer writes the
 * length record that ReadAppendedSkin looks for at the end of a file.
 */
#include "platform/SkinArchive.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "platform/Logging.h"
#include "platform/Paths.h"

// Start and end of the built-in archive. Defined (by an .incbin) only in programs
// that carry a skin; weak so that libraries and tests link without one.
extern "C" {
// An undefined weak symbol has a null address, which BuiltinSkinArchiveBytes tests for.
extern const char setup_builtin_skin_begin[] __attribute__((weak));
extern const char setup_builtin_skin_end[] __attribute__((weak));
}

namespace platform {

namespace {
// Discarding closes the archive without writing and also frees the source it took over when
// opened.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
}  // namespace

SkinArchive& SkinArchive::Instance() {
  static SkinArchive archive;
  return archive;
}

// Old contents go first, so a failed load leaves the archive empty. New entries gather in a local
// list and are stored only once every one has been read in full.
bool SkinArchive::LoadFromMemory(std::string bytes) {
  Clear();
  if (bytes.empty()) return false;
  zip_error_t error;
  zip_error_init(&error);
  // The source does not own the buffer: `bytes` outlives the archive handle below.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    return false;
  }
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it.
    zip_source_free(src);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  std::vector<std::pair<std::string, std::string>> files;
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || static_cast<zip_uint64_t>(count) > MAX_SKIN_ENTRIES) {
    LOG(INFO) << " skin archive over budget: " << count << " entries (at most " << MAX_SKIN_ENTRIES << ")";
    return false;
  }
  // Every entry is inflated into memory: the declared sizes together must fit the
  // budget before anything is allocated.
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
      return false;
    // Clamping each size to one past the budget keeps a huge declared size from wrapping the sum
    // back under the limit.
    total += std::min<zip_uint64_t>(st.size, MAX_SKIN_INFLATED_BYTES + 1);
    if (total > MAX_SKIN_INFLATED_BYTES) {
      LOG(INFO) << " skin archive over budget: more than " << MAX_SKIN_INFLATED_BYTES << " bytes inflated";
      return false;
    }
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), i, 0, &st) != 0) return false;
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;  // folder entry
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(zip.get(), i, 0));
    if (!f) return false;
    std::string data(st.size, '\0');
    zip_int64_t got = data.empty() ? 0 : zip_fread(f.get(), data.data(), data.size());
    if (got < 0 || (zip_uint64_t)got != st.size) return false;
    files.emplace_back(std::move(name), std::move(data));
  }
  files_ = std::move(files);
  loaded_ = true;
  return true;
}

void SkinArchive::Clear() {
  files_.clear();
  loaded_ = false;
}

bool SkinArchive::IsLoaded() const { return loaded_; }

// Names match exactly, including case, and the first of any duplicates wins. The result is a copy
// that stays valid after Clear.
std::optional<std::string> SkinArchive::ReadFile(std::string_view name) const {
  // Callers may write Windows-style separators.
  std::string wanted(name);
  for (char& c : wanted)
    if (c == '\\') c = '/';
  for (const auto& [n, data] : files_)
    if (n == wanted) return data;
  return std::nullopt;
}

std::vector<std::string> SkinArchive::FileNames() const {
  std::vector<std::string> names;
  for (const auto& f : files_) names.push_back(f.first);
  return names;
}

std::string SkinTrailer(uint64_t archiveLength) {
  std::string t(SKIN_TRAILER_MAGIC);
  for (int i = 0; i < 8; ++i) t += static_cast<char>((archiveLength >> (8 * i)) & 0xff);
  return t;
}

// The file must end with archive, magic, length. A failed tellg gives -1, which the size test also
// rejects.
std::optional<std::string> ReadAppendedSkin(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < (std::streamoff)SKIN_TRAILER_SIZE) return std::nullopt;
  std::string trailer(SKIN_TRAILER_SIZE, '\0');
  in.seekg(size - (std::streamoff)SKIN_TRAILER_SIZE);
  if (!in.read(trailer.data(), trailer.size())) return std::nullopt;
  if (trailer.compare(0, SKIN_TRAILER_MAGIC.size(), SKIN_TRAILER_MAGIC) != 0) return std::nullopt;
  uint64_t length = 0;
  // Starts at the highest byte: 34 12 followed by six zeros gives 0x1234. The unsigned cast stops
  // bytes from 0x80 up from sign-extending over the higher bits.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(trailer[8 + i]);
  if (length == 0 || length > (uint64_t)(size - (std::streamoff)SKIN_TRAILER_SIZE)) return std::nullopt;
  std::string bytes(length, '\0');
  in.seekg(size - (std::streamoff)SKIN_TRAILER_SIZE - (std::streamoff)length);
  if (!in.read(bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

std::string BuiltinSkinArchiveBytes() {
  if (!setup_builtin_skin_begin || !setup_builtin_skin_end) return {};
  return std::string(setup_builtin_skin_begin, setup_builtin_skin_end);
}

// A missing or malformed appended archive falls back to the built-in one; with neither, the result
// is empty and LoadFromMemory returns false for it.
std::string OwnSkinArchiveBytes() {
  if (auto appended = ReadAppendedSkin(ModulePath())) return *appended;
  return BuiltinSkinArchiveBytes();
}

}  // namespace platform
