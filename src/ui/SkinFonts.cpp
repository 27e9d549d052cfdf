#include "ui/SkinFonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <string>

#include "platform/Logging.h"
#include "platform/SafeFile.h"

namespace ui {

namespace {
// A font is small; anything larger is no font of a skin's.
constexpr size_t MAX_FONT_BYTES = 4 * 1024 * 1024;

bool IsFontFile(const std::string& name) {
  if (!name.starts_with("fonts/") || name.find('/', 6) != std::string::npos) return false;
  return name.ends_with(".ttf") || name.ends_with(".otf");
}
}  // namespace

std::filesystem::path SkinFontFolder(const std::filesystem::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / "quillmarch-setup" / "fonts";
  return fallback.empty() ? std::filesystem::path() : fallback / "fonts";
}

int AddSkinFonts(const ISkinSource& source, const std::filesystem::path& folder) {
  int added = 0;
  bool folderReady = false;
  for (const std::string& name : source.List()) {
    if (!IsFontFile(name)) continue;
    const std::optional<std::string> bytes = source.Read(name);
    if (!bytes || bytes->empty() || bytes->size() > MAX_FONT_BYTES) {
      LOG(INFO) << " skin font " << name << " skipped: not readable or too large";
      continue;
    }
    std::string why;
    // The folder above is private as well: it is the run's own (in $XDG_RUNTIME_DIR it
    // holds the fallback log too, which goes nowhere else than into a folder of 0700).
    if (!folderReady &&
        (folder.empty() || !folder.is_absolute() || !platform::EnsurePrivateDir(folder.parent_path(), &why) ||
         !platform::EnsurePrivateDir(folder, &why))) {
      LOG(INFO) << " skin fonts not used, no folder for them: " << folder.string() << " " << why;
      return added;
    }
    folderReady = true;
    const std::filesystem::path file = folder / std::filesystem::path(name).filename();
    if (!platform::WriteFileNoFollow(file, *bytes)) {
      LOG(INFO) << " skin font " << name << " skipped: cannot be written to " << file.string();
      continue;
    }
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str()))) {
      LOG(INFO) << " skin font " << name << " skipped: fontconfig does not take it";
      continue;
    }
    ++added;
  }
  if (added > 0) LOG(INFO) << " skin fonts added: " << added << " (" << folder.string() << ")";
  return added;
}

}  // namespace ui
