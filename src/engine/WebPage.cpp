#include "engine/WebPage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace web_page {
namespace {

// Only text is lowered, so prefix must be given in lower case. The cast keeps bytes above 127 from
// reaching tolower as negative values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Enough for a byte order mark, generous white space and the longest marker.
constexpr size_t SNIFF_BYTES = 1024;

}  // namespace

bool IsHtmlContentType(std::string_view contentType) {
  size_t at = 0;
  while (at < contentType.size() && IsBlank(contentType[at])) ++at;
  contentType.remove_prefix(at);
  if (!StartsWithNoCase(contentType, "text/html")) return false;
  // The 9 characters of "text/html" must end the type: "text/html;charset=utf-8" passes,
  // "text/html5" leaves "5" and fails.
  const std::string_view rest = contentType.substr(9);
  return rest.empty() || rest.front() == ';' || IsBlank(rest.front());
}

bool BeginsLikeWebPage(std::string_view bytes) {
  // Marks and blanks may come in any order; each turn removes at least one byte, so the loop ends.
  for (;;) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
      bytes.remove_prefix(3);
    } else if (!bytes.empty() && IsBlank(bytes.front())) {
      bytes.remove_prefix(1);
    } else {
      break;
    }
  }
  return StartsWithNoCase(bytes, "<!doctype") || StartsWithNoCase(bytes, "<html");
}

Kind FileKind(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Kind::NONE;
  std::string head(SNIFF_BYTES, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got == 0) return Kind::EMPTY;
  head.resize(got);
  return BeginsLikeWebPage(head) ? Kind::HTML : Kind::NONE;
}

}  // namespace web_page
