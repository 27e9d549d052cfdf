/*
 * Checks the inline tags, printf templates and encoding of skin texts, and loads language files
 * into their sections. The scanners and the UTF-8 check walk a string from left to right and share
 * no state. ScanTags and ScanPrintf record a malformed item and go on, so their lists can be
 * partly filled beside errors. LanguagePath builds the path that LoadLanguageFile parses, and that
 * loader stops at the first fault it finds.
 */
#include "SkinTextChecks.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace skincheck {
namespace {

// all_of is true for an empty range, so the empty check is what refuses "{f}". The unsigned char
// parameter keeps bytes above 0x7F from reaching isdigit as negative values.
bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool IsColour(const std::string& s) {
  if (s.size() != 7 && s.size() != 9) return false;
  if (s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Range tags that must be closed; "n", "p" and "x" stand alone.
bool IsRangeKind(const std::string& kind) {
  return kind == "f" || kind == "c" || kind == "a" || kind == "u" || kind == "b" || kind == "i" || kind == "s";
}

}  // namespace

// Keeps a stack of open range kinds. A malformed opening tag is not pushed, so its closing tag
// counts as stray: "{f x}a{/f}" gives one error and one stray close.
TagScan ScanTags(const std::string& text) {
  TagScan scan;
  std::vector<std::string> open;  // kinds of the open ranges, innermost last
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      i += 2;
      continue;
    }  // literal "{"
    size_t end = text.find('}', i);
    if (end == std::string::npos) {
      scan.errors.push_back("unterminated tag at " + std::to_string(i));
      break;
    }
    std::string body = text.substr(i + 1, end - i - 1);
    std::string tag = text.substr(i, end - i + 1);
    i = end + 1;
    bool closing = !body.empty() && body[0] == '/';
    if (closing) {
      std::string kind = body.substr(1);
      if (!IsRangeKind(kind)) {
        scan.errors.push_back("unknown tag " + tag);
        continue;
      }
      scan.tags.push_back(tag);
      // Pairs the close with the nearest open range of its kind. In "{f 1}{c #000000}x{/f}{/c}"
      // the "{/f}" has to pass over c, which is the crossing; only f is removed, so "{/c}" still
      // finds its match.
      auto it = std::find(open.rbegin(), open.rend(), kind);
      if (it == open.rend()) {
        ++scan.strayCloses;
        continue;
      }
      if (it != open.rbegin()) scan.errors.push_back("crossing ranges at " + tag);
      // The base() of a reverse iterator lies one element after the one it refers to, so stepping
      // to the next lands on the match itself.
      open.erase(std::next(it).base());
      continue;
    }
    std::string kind = body.substr(0, body.find(' '));
    std::string arg = body.size() > kind.size() ? body.substr(kind.size() + 1) : std::string();
    bool ok = false;
    if (kind == "f" || kind == "x") ok = IsDigits(arg);
    else if (kind == "c") ok = IsColour(arg);
    else if (kind == "a") ok = true;  // optional link value
    else if (kind == "u" || kind == "b" || kind == "i" || kind == "s" || kind == "n" || kind == "p")
      ok = arg.empty() && body.size() == kind.size();
    if (!ok) {
      scan.errors.push_back("unknown or malformed tag " + tag);
      continue;
    }
    scan.tags.push_back(tag);
    if (IsRangeKind(kind)) open.push_back(kind);
  }
  for (const auto& kind : open) scan.errors.push_back("unclosed {" + kind + "}");
  return scan;
}

// Reads flags, width, precision and letter in that order. In "%%%0.f" the first two signs are a
// literal, then 0 is a flag, the precision has no digits and f completes "%0.f". Length modifiers
// are not accepted, so "%.1lf" is an error.
PrintfScan ScanPrintf(const std::string& text) {
  PrintfScan scan;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      ++scan.literalPercents;
      i = j;
      continue;
    }
    while (j < text.size() && std::string("-+ #0").find(text[j]) != std::string::npos) ++j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j < text.size() && text[j] == '.') {
      ++j;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    }
    if (j < text.size() && std::string("diufFeEgGxXosc").find(text[j]) != std::string::npos) {
      scan.conversions.push_back(text.substr(i, j - i + 1));
      i = j;
    } else {
      // i stays on the "%", so the characters after it are scanned again and a later "%" among
      // them is still seen.
      scan.errors.push_back("bad conversion at " + std::to_string(i));
    }
  }
  return scan;
}

bool IsValidUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    int extra;
    unsigned int cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else return false;
    if (i + extra >= bytes.size()) return false;  // truncated sequence
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const unsigned int MIN[] = {0, 0x80, 0x800, 0x10000};
    // MIN is indexed by the number of continuation bytes. C0 AF decodes to 0x2F, below the 0x80
    // that two bytes need; ED A0 80 decodes to 0xD800, the first surrogate.
    if (cp < MIN[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

int CountOccurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes after the whole match, so "aaa" holds "aa" once. needle must not be empty,
  // or p would not advance.
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

// ok must not be null. It tells whether the file opened, so an empty file gives true and an empty
// string.
std::string ReadFileBytes(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A name's position is its language index, from which DecimalSeparatorOf picks the separator, so
// the order must not change.
const char* const LANGUAGE_NAMES[20] = {
    "english",    "japanese", "chinese",  "spanish",     "german",  "french",    "russian",
    "portuguese", "arabic",   "italiano", "chinesetrad", "korean",  "nederland", "indonesian",
    "turkish",    "hindi",    "thai",     "malay",       "swedish", "czech",
};

int LanguageIndex(const std::string& name) {
  auto at = std::find(std::begin(LANGUAGE_NAMES), std::end(LANGUAGE_NAMES), name);
  return at == std::end(LANGUAGE_NAMES) ? -1 : static_cast<int>(at - std::begin(LANGUAGE_NAMES));
}

std::string LanguagePath(const std::string& name) {
  return std::string(SKIN_SOURCE_DIR) + "/language/language_" + name + ".xml";
}

// loaded turns true only after the whole file has passed; on an error, sections may already hold
// the part read before it. Strings are copied because doc owns the attributes and ends with this
// call.
LanguageFile LoadLanguageFile(const std::string& path) {
  LanguageFile file;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    file.error = std::string("cannot parse: ") + doc.ErrorStr();
    return file;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "VerticalLayout") {
    file.error = "root is not a VerticalLayout";
    return file;
  }
  const tinyxml2::XMLElement* inner = root->FirstChildElement("VerticalLayout");
  if (!inner || inner->NextSiblingElement()) {
    file.error = "root must hold exactly one VerticalLayout";
    return file;
  }
  file.innerName = inner->Attribute("name") ? inner->Attribute("name") : "";
  for (const auto* section = inner->FirstChildElement(); section; section = section->NextSiblingElement()) {
    const char* name = section->Attribute("name");
    if (!name) {
      file.error = "unnamed section";
      return file;
    }
    // Without this check operator[] would return the first section's list and the two sections
    // would merge.
    if (file.sections.count(name)) {
      file.error = std::string("duplicate section ") + name;
      return file;
    }
    auto& texts = file.sections[name];
    for (const auto* label = section->FirstChildElement(); label; label = label->NextSiblingElement()) {
      const char* key = label->Attribute("name");
      if (std::string(label->Name()) != "Label" || !key) {
        file.error = std::string("section ") + name + " holds a " + label->Name() + " without a name or not a Label";
        return file;
      }
      const char* text = label->Attribute("text");
      texts.emplace_back(key, text ? text : "");
    }
  }
  file.loaded = true;
  return file;
}

}  // namespace skincheck
