#pragma once
// Where layout files and images come from: the skin archive in memory (the program)
// or a folder on disk (tools). Paths are archive paths ("skin/logo.png").
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class ISkinSource {
 public:
  virtual ~ISkinSource() = default;
  virtual std::optional<std::string> Read(std::string_view path) const = 0;
  virtual std::vector<std::string> List() const = 0;
  virtual std::string Describe() const = 0;
};

// platform::SkinArchive::Instance().
class ArchiveSkinSource final : public ISkinSource {
 public:
  std::optional<std::string> Read(std::string_view path) const override;
  std::vector<std::string> List() const override;
  std::string Describe() const override { return "skin archive"; }
};

class FolderSkinSource final : public ISkinSource {
 public:
  explicit FolderSkinSource(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<std::string> Read(std::string_view path) const override;
  std::vector<std::string> List() const override;
  std::string Describe() const override { return root_.string(); }

 private:
  std::filesystem::path root_;
};

// Files held in memory (tests, generated skins).
class MemorySkinSource final : public ISkinSource {
 public:
  void Add(std::string path, std::string bytes);
  std::optional<std::string> Read(std::string_view path) const override;
  std::vector<std::string> List() const override;
  std::string Describe() const override { return "memory"; }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

// The source every window reads unless told otherwise: the archive, or what a tool set.
const ISkinSource& CurrentSkinSource();
void SetCurrentSkinSource(std::shared_ptr<const ISkinSource> source);  // nullptr: the archive

}  // namespace ui
