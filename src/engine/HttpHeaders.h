#pragma once
// HTTP response headers as libcurl hands them over: a header text may hold several
// responses one after the other (a redirect chain, a proxy's 407 before the answer to
// the repeated request, a 100 Continue, a proxy's "200 Connection established"), and
// only the last one speaks about the file. Names match whatever their case, repeated
// fields are all kept in their order, folded lines join the field above them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http_headers {

// "bytes first-last/total"; a part given as "*" or not given is -1.
struct ByteRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
  // The field has the "/" before its total.
  bool hasTotal = false;
};

struct Field {
  std::string name;
  // Everything after the colon up to the line end, blanks included.
  std::string raw;
};

// One response: its status line and its fields.
class Response {
 public:
  // Fields past this many bytes of one response are not kept.
  static constexpr size_t MAX_BYTES = 64 * 1024;

  // Feeds one line (its line end may be there or not). A status line starts the
  // response afresh; true when the line ended the response's header (an empty line).
  bool AddLine(std::string_view line);
  void Clear();

  long Status() const { return status_; }
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The first field of that name, blanks around its value removed.
  std::optional<std::string> Value(std::string_view name) const;
  // The first field of that name exactly as sent after the colon.
  std::optional<std::string> RawValue(std::string_view name) const;
  // Every field of that name, in their order, trimmed.
  std::vector<std::string> Values(std::string_view name) const;
  const std::vector<Field>& Fields() const { return fields_; }

  // Content-Length as a number; none when absent, not a number or too large.
  std::optional<int64_t> ContentLength() const;
  std::optional<ByteRange> ContentRange() const;
  std::string ContentType() const;
  std::string Location() const;

 private:
  const Field* Find(std::string_view name) const;

  long status_ = 0;
  std::vector<Field> fields_;
  size_t bytes_ = 0;
  // The empty line came: what follows until the next status line is not a field.
  bool ended_ = false;
};

// A header text of one or more responses.
class HeaderBlock {
 public:
  static HeaderBlock Parse(std::string_view text);

  // The last response of the text (an empty one when there was none).
  const Response& Last() const { return responses_.back(); }
  const std::vector<Response>& All() const { return responses_; }
  // How many responses the text holds (status lines); a text without any still
  // stands for one request.
  int Responses() const { return statusLines_ == 0 ? 1 : statusLines_; }
  // The first response of the chain that has a field of that name, or none.
  const Response* FirstWith(std::string_view name) const;

 private:
  std::vector<Response> responses_{1};
  int statusLines_ = 0;
};

// A Content-Range value.
ByteRange ParseByteRange(std::string_view value);

// Decimal digits after optional blanks, nothing after them but blanks; none when
// there are none or they do not fit.
std::optional<int64_t> ReadNumber(std::string_view text);

}  // namespace http_headers
