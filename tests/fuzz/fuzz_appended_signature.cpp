// Appended signature blocks: the fuzzer's bytes, then a trailer whose length field
// comes from the first eight bytes of the input (so absurd lengths are tried too).
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t length = 0;
  if (size >= 8) {
    std::memcpy(&length, data, 8);
    data += 8;
    size -= 8;
    // Mostly lengths that land inside the input, sometimes anything at all.
    if ((length & 0xFF) != 0xFF && size > 0) length %= size + 1;
  }
  std::string image(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < 8; ++i) image += static_cast<char>(length >> (8 * i));
  image += platform::APPENDED_SIGNATURE_MAGIC;
  platform::TrustResult result = platform::VerifyImageTrust(image);
  if (result.result == 0) __builtin_trap();
  return 0;
}
