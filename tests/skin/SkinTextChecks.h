// Checks for the texts of the skin's language and licence files: the inline
// formatting tags, the printf conversions of the templates and the loading of
// a language file into its sections.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace skincheck {

// One inline tag as written, e.g. "{f 1}", "{/c}", "{n}".
struct TagScan {
  std::vector<std::string> tags;    // every tag in order, normalised ("{c #8372FF}" keeps its value)
  std::vector<std::string> errors;  // unknown or malformed tags, crossing or unclosed ranges
  int strayCloses = 0;              // closing tags with no open tag of their kind (the renderer drops them)
};
TagScan ScanTags(const std::string& text);

// The printf conversions that consume an argument ("%0.f", "%.1f", "%s"), in
// order, and the number of literal "%%". A lone or unknown conversion is an error.
struct PrintfScan {
  std::vector<std::string> conversions;
  int literalPercents = 0;
  std::vector<std::string> errors;
};
PrintfScan ScanPrintf(const std::string& text);

bool IsValidUtf8(const std::string& bytes);
int CountOccurrences(const std::string& text, const std::string& needle);

// A language file: sections "install_page" and "message_page", each a list of
// (key, text) in file order.
struct LanguageFile {
  bool loaded = false;
  std::string error;
  std::string innerName;  // name of the per-language container, "language_<name>"
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
};
LanguageFile LoadLanguageFile(const std::string& path);

std::string ReadFileBytes(const std::string& path, bool* ok);

// The shipped languages in language-index order, by the <name> of "language_<name>.xml".
extern const char* const LANGUAGE_NAMES[20];
// The language index of a name of LANGUAGE_NAMES, -1 for another name.
int LanguageIndex(const std::string& name);
// The language file of the checkout's skin folder.
std::string LanguagePath(const std::string& name);

}  // namespace skincheck
