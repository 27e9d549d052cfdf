// The fonts a skin carries go to fontconfig as the program's own, from a private folder;
// what is no font of the skin's stays out.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

#include "support/TempDir.h"
#include "ui/SkinFonts.h"
#include "ui/SkinSource.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files fontconfig holds as the application's own.
std::set<std::string> ApplicationFontFiles() {
  std::set<std::string> files;
  FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
      files.insert(reinterpret_cast<const char*>(file));
  }
  return files;
}

}  // namespace

TEST(SkinFonts, TheSkinsFontsAloneGoToFontconfigFromAPrivateFolder) {
  testing_support::TempDir dir;
  const std::string font = ReadAll(fs::path(SKIN_SOURCE_DIR) / "fonts/names-thai.ttf");
  ASSERT_FALSE(font.empty());
  const fs::path skin = dir / "skin";
  Write(skin / "fonts/names-thai.ttf", font);
  Write(skin / "fonts/notes.txt", "not a font");
  Write(skin / "fonts/deeper/other.ttf", font);    // only the folder's own files
  Write(skin / "skin/pretend.ttf", font);          // a font elsewhere in the skin is a picture's neighbour, no more
  Write(skin / "fonts/broken.otf", "not a font");  // fontconfig refuses it; the others still count
  ui::FolderSkinSource source(skin);
  const fs::path folder = dir / "run" / "fonts";
  EXPECT_EQ(ui::AddSkinFonts(source, folder), 1);
  // The folder and the one above it (the run's folder in $XDG_RUNTIME_DIR, where the
  // fallback log goes only while it is private) are this user's alone.
  for (const fs::path& made : {folder, folder.parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  EXPECT_EQ(ReadAll(folder / "names-thai.ttf"), font);
  EXPECT_EQ(ApplicationFontFiles().count((folder / "names-thai.ttf").string()), 1u);
  EXPECT_FALSE(fs::exists(folder / "other.ttf"));
  EXPECT_FALSE(fs::exists(folder / "pretend.ttf"));
}

TEST(SkinFonts, NoPlaceForThemLeavesTheFontsOut) {
  testing_support::TempDir dir;
  Write(dir / "skin/fonts/names-thai.ttf", ReadAll(fs::path(SKIN_SOURCE_DIR) / "fonts/names-thai.ttf"));
  ui::FolderSkinSource source(dir / "skin");
  // A folder another may enter, a relative one, none at all.
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms::all);
  for (const fs::path& folder : {dir / "open", fs::path("fonts"), fs::path()}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(ui::AddSkinFonts(source, folder), 0);
  }
  EXPECT_FALSE(fs::exists(dir / "open" / "names-thai.ttf"));
  EXPECT_EQ(ui::SkinFontFolder(""), fs::path());
}
