#pragma once
// The smallest set of fonts a desktop is taken to have: DejaVu Sans (every Debian desktop
// installs it). A skin's texts in the scripts it covers must show with it alone; the
// languages of other scripts need a font of their own, which a desktop of that language has.
#include <filesystem>
#include <string>
#include <vector>

#include "Preview.h"

namespace preview {

inline constexpr const char* MINIMAL_FONT_FAMILY = "DejaVu Sans";

// The languages whose script DejaVu Sans has no glyphs for.
bool NeedsFontsOfItsOwn(const std::string& languageStem);

// A fontconfig configuration in DIR that knows only the faces of MINIMAL_FONT_FAMILY
// found on this machine; returns its path, or empty (and why in `error`) when the family
// is not installed.
std::filesystem::path WriteMinimalFontConfig(const std::filesystem::path& dir, std::string& error);

// Missing glyphs per language among `errors` (the findings of a run with only the minimal
// fonts), every language of `languages` listed.
struct LanguageGlyphs {
  std::string language;
  long missing = 0;
  bool ownFonts = false;  // NeedsFontsOfItsOwn: reported, not an error
};
std::vector<LanguageGlyphs> MissingGlyphsByLanguage(const std::vector<Finding>& errors,
                                                    const std::vector<std::string>& languages);

}  // namespace preview
