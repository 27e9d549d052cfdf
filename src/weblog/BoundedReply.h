#pragma once
// The library's replies are short status texts and small JSON documents; one that
// runs on (or inflates from gzip to a thousand times its size) ends the request
// instead of filling memory. Decoded bytes are what count: libcurl hands the write
// callback what it decoded.
#include <cstddef>
#include <string>

namespace weblog {

inline constexpr size_t MAX_REPLY_BYTES = 256 * 1024;

struct BoundedReply {
  std::string text;
  bool over = false;

  // libcurl write callback (userdata: the BoundedReply); past the bound it takes
  // nothing, which ends the transfer with CURLE_WRITE_ERROR.
  static size_t Append(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<BoundedReply*>(userdata);
    const size_t bytes = size * count;
    if (bytes > MAX_REPLY_BYTES - self->text.size()) {
      self->over = true;
      return 0;
    }
    self->text.append(data, bytes);
    return bytes;
  }
};

}  // namespace weblog
