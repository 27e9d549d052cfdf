/*
 * Serves skin files by path from the program's archive, a disk folder or memory, and holds the
 * process-wide choice between them. The three Read methods normalize the path first and return
 * nullopt for a file they cannot supply. A mutex guards the shared g_source pointer.
 */
#include "ui/SkinSource.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/SkinArchive.h"
#include "ui/Attr.h"

namespace ui {

std::optional<std::string> ArchiveSkinSource::Read(std::string_view path) const {
  return platform::SkinArchive::Instance().ReadFile(NormalizeSkinPath(path));
}

std::vector<std::string> ArchiveSkinSource::List() const { return platform::SkinArchive::Instance().FileNames(); }

std::optional<std::string> FolderSkinSource::Read(std::string_view path) const {
  std::string rel = NormalizeSkinPath(path);
  // A path from a layout must stay inside the skin folder.
  std::filesystem::path p = std::filesystem::path(rel).lexically_normal();
  // Normalizing first folds inner dots, so "a/../../b" becomes "../b" and is refused, while
  // "a/../b" becomes "b" and passes.
  if (rel.empty() || p.is_absolute() || (!p.empty() && *p.begin() == "..")) return std::nullopt;
  std::ifstream in(root_ / p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> FolderSkinSource::List() const {
  std::vector<std::string> out;
  std::error_code ec;
  // A root that cannot be opened gives an empty list; an error while stepping ends the walk and
  // keeps what was found.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root_).generic_string());
  }
  return out;
}

void MemorySkinSource::Add(std::string path, std::string bytes) {
  files_.emplace_back(NormalizeSkinPath(path), std::move(bytes));
}

std::optional<std::string> MemorySkinSource::Read(std::string_view path) const {
  std::string rel = NormalizeSkinPath(path);
  // Searching from the newest entry lets a path added again replace the earlier one.
  for (auto it = files_.rbegin(); it != files_.rend(); ++it)
    if (it->first == rel) return it->second;
  return std::nullopt;
}

std::vector<std::string> MemorySkinSource::List() const {
  std::vector<std::string> out;
  for (auto& f : files_) out.push_back(f.first);
  return out;
}

namespace {
std::mutex g_sourceMutex;
std::shared_ptr<const ISkinSource> g_source;
}  // namespace

const ISkinSource& CurrentSkinSource() {
  static const ArchiveSkinSource archive;
  std::lock_guard lock(g_sourceMutex);
  // An empty g_source selects the archive.
  return g_source ? *g_source : archive;
}

void SetCurrentSkinSource(std::shared_ptr<const ISkinSource> source) {
  std::lock_guard lock(g_sourceMutex);
  g_source = std::move(source);
}

}  // namespace ui
