#pragma once
// Telling a web page from the file that was asked for: a network that wants its user to
// sign in first (a hotel's, an airport's) answers every address with its sign-in page,
// and a misconfigured proxy or server answers with an error page or nothing at all.
#include <string>
#include <string_view>

namespace web_page {

// What a reply turned out to be where a file was expected.
enum class Kind { NONE, HTML, EMPTY };

// The media type is text/html, whatever its case and parameters ("text/html; charset=utf-8").
bool IsHtmlContentType(std::string_view contentType);
// After optional white space and a UTF-8 byte order mark, the bytes begin with
// "<!DOCTYPE" or "<html" (any case).
bool BeginsLikeWebPage(std::string_view bytes);
// The same for a file's first bytes (read without following a link); NONE when it
// cannot be read, EMPTY for a file of no bytes.
Kind FileKind(const std::string& path);

}  // namespace web_page
