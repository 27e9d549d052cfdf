/*
 * Collects a reply up to a limit: with limit 10 and 8 bytes held, a 3-byte chunk is refused whole
 * and sets over.
 */
#include "platform/BoundedText.h"

namespace platform {

size_t BoundedText::Append(char* data, size_t size, size_t count, void* userdata) {
  auto* self = static_cast<BoundedText*>(userdata);
  const size_t bytes = size * count;
  if (self == nullptr || data == nullptr) return 0;
  if (bytes > self->limit - self->text.size()) {
    self->over = true;
    return 0;
  }
  self->text.append(data, bytes);
  return bytes;
}

}  // namespace platform
