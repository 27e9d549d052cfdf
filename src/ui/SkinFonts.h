#pragma once
// Fonts a skin carries (fonts/*.ttf, fonts/*.otf): the glyphs of texts a desktop may have
// no font for, such as the language list's native names. They are written into a private
// folder and handed to fontconfig as this program's own fonts, where the fallback for a
// character no other font has finds them.
#include <filesystem>

#include "ui/SkinSource.h"

namespace ui {

// Adds the skin's fonts; call before the first text is laid out (pango keeps what
// fontconfig offered when its font map was made). Returns how many were added; a font
// that cannot be written or read is skipped with a log line.
int AddSkinFonts(const ISkinSource& source, const std::filesystem::path& folder);

// Where a run keeps them: $XDG_RUNTIME_DIR/quillmarch-setup/fonts, else `fallback`/fonts
// (empty when `fallback` is empty: no place for them).
std::filesystem::path SkinFontFolder(const std::filesystem::path& fallback);

}  // namespace ui
