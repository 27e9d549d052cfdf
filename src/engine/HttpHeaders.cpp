/*
 * Turns raw header text into responses and reads typed values out of them. HeaderBlock::Parse cuts
 * the text into lines and feeds each to AddLine of the newest Response, which keeps the status and
 * the fields as sent. Trimming and number parsing wait until a getter asks, so RawValue can still
 * give the untouched text. The lookups compare names without regard to case, and the single-value
 * getters take the first match. Absent or unreadable numbers come back as nullopt, -1 or, for the
 * status, 0.
 */
#include "engine/HttpHeaders.h"

#include <cctype>

namespace http_headers {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Leading digits only; -1 when there are none or they do not fit.
int64_t LeadingNumber(std::string_view& text) {
  int64_t value = 0;
  size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    // Checked before multiplying, with room for any last digit, so the sum cannot overflow; the
    // few values from 9223372036854775800 up are refused too.
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (text[digits] - '0');
  }
  text.remove_prefix(digits);
  return digits == 0 ? -1 : value;
}

}  // namespace

std::optional<int64_t> ReadNumber(std::string_view text) {
  text = Trim(text);
  const int64_t value = LeadingNumber(text);
  // The whole text must be the number: " 42 " gives 42, while "42a", "-5" and an empty text give
  // nothing.
  if (value < 0 || !text.empty()) return std::nullopt;
  return value;
}

void Response::Clear() {
  status_ = 0;
  fields_.clear();
  bytes_ = 0;
  ended_ = false;
}

bool Response::AddLine(std::string_view line) {
  line = WithoutLineEnd(line);
  if (line.empty()) {
    ended_ = true;
    return true;
  }
  // Tested before ended_, because a status line must be able to reopen a response that its empty
  // line closed.
  if (line.substr(0, 5) == "HTTP/") {
    Clear();
    const size_t space = line.find(' ');
    std::string_view code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const int64_t status = LeadingNumber(code);
    // "HTTP/1.1 404 Not Found" gives 404; a missing code or one above 999 gives 0.
    status_ = status < 0 || status > 999 ? 0 : static_cast<long>(status);
    return false;
  }
  // A line that would pass the limit is dropped without being counted, so a later, shorter one may
  // still be kept.
  if (ended_ || bytes_ + line.size() > MAX_BYTES) return false;
  bytes_ += line.size();
  // An obsolete folded line continues the field above it.
  if (IsBlank(line.front())) {
    if (!fields_.empty()) {
      // Blanks at the join shrink to one space: "a  " continued by "   b" becomes "a b".
      std::string& raw = fields_.back().raw;
      while (!raw.empty() && IsBlank(raw.back())) raw.pop_back();
      raw += ' ';
      raw += Trim(line);
    }
    return false;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  fields_.push_back(Field{std::string(Trim(line.substr(0, colon))), std::string(line.substr(colon + 1))});
  return false;
}

// The pointer leads into fields_, so the next AddLine or Clear may leave it dangling.
const Field* Response::Find(std::string_view name) const {
  for (const Field& field : fields_)
    if (SameName(field.name, name)) return &field;
  return nullptr;
}

std::optional<std::string> Response::RawValue(std::string_view name) const {
  const Field* field = Find(name);
  if (field == nullptr) return std::nullopt;
  return field->raw;
}

std::optional<std::string> Response::Value(std::string_view name) const {
  const Field* field = Find(name);
  if (field == nullptr) return std::nullopt;
  return std::string(Trim(field->raw));
}

std::vector<std::string> Response::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const Field& field : fields_)
    if (SameName(field.name, name)) values.emplace_back(Trim(field.raw));
  return values;
}

std::optional<int64_t> Response::ContentLength() const {
  const Field* field = Find("Content-Length");
  return field == nullptr ? std::nullopt : ReadNumber(field->raw);
}

std::optional<ByteRange> Response::ContentRange() const {
  const Field* field = Find("Content-Range");
  if (field == nullptr) return std::nullopt;
  return ParseByteRange(field->raw);
}

ByteRange ParseByteRange(std::string_view value) {
  std::string_view text = Trim(value);
  ByteRange range;
  const size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) {
    range.hasTotal = true;
    std::string_view total = Trim(text.substr(slash + 1));
    range.total = LeadingNumber(total);
    text = text.substr(0, slash);
  }
  // The unit ("bytes") and then first-last or "*".
  const size_t digit = text.find_first_of("0123456789");
  if (digit != std::string_view::npos) {
    text.remove_prefix(digit);
    range.first = LeadingNumber(text);
    if (!text.empty() && text.front() == '-') {
      text.remove_prefix(1);
      range.last = LeadingNumber(text);
    }
  }
  return range;
}

std::string Response::ContentType() const { return Value("Content-Type").value_or(std::string()); }

std::string Response::Location() const { return Value("Location").value_or(std::string()); }

HeaderBlock HeaderBlock::Parse(std::string_view text) {
  HeaderBlock block;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // The line keeps its '\n', so even an empty line has a size and the loop moves on; a last line
    // without one is taken whole.
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    // Lines before the first status line (a text cut at its front) count as a response.
    if (line.substr(0, 5) == "HTTP/" && block.statusLines_++ > 0) block.responses_.emplace_back();
    // responses_ starts with one element, so back() is valid even before a status line; a 302
    // followed by a 200 ends with two elements.
    block.responses_.back().AddLine(line);
  }
  return block;
}

// Searches from the oldest response on, unlike Last; the pointer is good only as long as this
// block lives.
const Response* HeaderBlock::FirstWith(std::string_view name) const {
  for (const Response& response : responses_)
    if (response.Has(name)) return &response;
  return nullptr;
}

}  // namespace http_headers
