#pragma once
// A reply kept in memory, never past its limit: what a server sends is not a memory
// budget. Used as a libcurl write target.
#include <cstddef>
#include <string>

namespace platform {

struct BoundedText {
  explicit BoundedText(size_t maxBytes) : limit(maxBytes) {}

  std::string text;
  size_t limit;
  // More arrived than the limit: the transfer was ended and the text is incomplete.
  bool over = false;

  // libcurl write callback (userdata: the BoundedText). Takes the bytes while they fit;
  // past the limit it takes none, which ends the transfer with CURLE_WRITE_ERROR.
  // Back to empty, for a request tried again.
  void Clear() {
    text.clear();
    over = false;
  }
  static size_t Append(char* data, size_t size, size_t count, void* userdata);
};

}  // namespace platform
