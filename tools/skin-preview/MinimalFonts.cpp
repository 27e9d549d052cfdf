/*
 * Builds a fontconfig setup limited to one font family, then tallies the missing-glyph findings
 * per language. The font listing goes through fontconfig's current configuration, and the matching
 * files are symlinked into a fresh directory that the written configuration names as its sole font
 * directory. The tally is separate and works on findings passed in.
 */
#include "MinimalFonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

namespace preview {

bool NeedsFontsOfItsOwn(const std::string& languageStem) {
  static const char* const OWN[] = {"language_japanese", "language_chinese", "language_chinesetrad",
                                    "language_korean",   "language_hindi",   "language_thai"};
  return std::find(std::begin(OWN), std::end(OWN), languageStem) != std::end(OWN);
}

std::filesystem::path WriteMinimalFontConfig(const std::filesystem::path& dir, std::string& error) {
  namespace fs = std::filesystem;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(MINIMAL_FONT_FAMILY));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FAMILY, nullptr);
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> found(FcFontList(nullptr, pattern, objects),
                                                                FcFontSetDestroy);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  const fs::path fonts = dir / "fonts";
  std::error_code ec;
  // Clears links left by an earlier run, which would otherwise make create_symlink fail and go
  // uncounted.
  fs::remove_all(fonts, ec);
  fs::create_directories(fonts, ec);
  int linked = 0;
  for (int i = 0; found && i < found->nfont; ++i) {
    // The string stays owned by the pattern in `found`, so it must not be freed here.
    FcChar8* file = nullptr;
    if (FcPatternGetString(found->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    const fs::path source(reinterpret_cast<const char*>(file));
    fs::create_symlink(source, fonts / source.filename(), ec);
    if (!ec) ++linked;
  }
  if (linked == 0) {
    error = std::string("no font of the family \"") + MINIMAL_FONT_FAMILY + "\" is installed (fonts-dejavu-core)";
    return {};
  }
  const fs::path config = dir / "fonts.conf";
  std::ofstream out(config);
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      << "  <dir>" << fonts.string() << "</dir>\n  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
      << "</fontconfig>\n";
  // Flushing first brings a failed open or a full disk to light before the path is returned.
  if (!out.flush()) {
    error = "cannot write " + config.string();
    return {};
  }
  return config;
}

std::vector<LanguageGlyphs> MissingGlyphsByLanguage(const std::vector<Finding>& errors,
                                                    const std::vector<std::string>& languages) {
  std::map<std::string, long> missing;
  const std::string mark = "missing glyphs: ";
  for (const Finding& e : errors)
    if (e.what.starts_with(mark)) missing[e.language] += std::atol(e.what.c_str() + mark.size());
  std::vector<LanguageGlyphs> out;
  for (const std::string& language : languages)
    out.push_back({language, missing[language], NeedsFontsOfItsOwn(language)});
  return out;
}

}  // namespace preview
