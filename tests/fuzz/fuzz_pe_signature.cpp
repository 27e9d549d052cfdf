// PE images for the Authenticode verifier. The first input byte picks the shape:
//   even: a fixed DOS stub pointing at "PE\0\0", then the fuzzer's bytes as headers,
//         sections and certificate table;
//   odd:  a well-formed PE32 image whose header fields are nudged by the next bytes and
//         whose certificate table holds the rest as the PKCS#7 data, so the fuzzer
//         reaches the SignedData and SpcIndirectDataContent parsers at once.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Signature.h"

namespace {

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

std::string WellFormedPe(const uint8_t*& data, size_t& size) {
  std::string pe(0x400, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  Put32(pe, 0x3c, 0x40);
  std::memcpy(&pe[0x40], "PE\0\0", 4);
  const size_t coff = 0x44, opt = 0x58, section = opt + 0xE0;
  Put16(pe, coff, 0x14c);
  Put16(pe, coff + 2, 1);
  Put16(pe, coff + 16, 0xE0);
  Put16(pe, opt, 0x10b);
  Put32(pe, opt + 60, 0x200);  // size of headers
  Put32(pe, opt + 92, 16);     // data directories
  std::memcpy(&pe[section], ".text", 5);
  Put32(pe, section + 16, 0x200);
  Put32(pe, section + 20, 0x200);

  // Up to eight nudges: (field index, value) pairs.
  static const size_t fields[] = {coff + 2, coff + 16, opt, opt + 60, opt + 92, section + 16, section + 20, 0x3c};
  for (int i = 0; i < 8 && size >= 3; ++i, data += 3, size -= 3) {
    if (data[0] & 0x80) continue;  // most rounds leave the field alone
    Put16(pe, fields[data[0] % 8], static_cast<uint16_t>(data[1] | data[2] << 8));
  }
  // WIN_CERTIFICATE holding the rest.
  const uint32_t length = static_cast<uint32_t>(8 + size);
  const uint32_t padded = (length + 7) & ~7u;
  Put32(pe, opt + 96 + 32, static_cast<uint32_t>(pe.size()));
  Put32(pe, opt + 96 + 36, padded);
  std::string entry(8, '\0');
  Put32(entry, 0, length);
  Put16(entry, 4, 0x0200);
  Put16(entry, 6, 0x0002);
  entry.append(reinterpret_cast<const char*>(data), size);
  entry.resize(padded, '\0');
  return pe + entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool structured = data[0] & 1;
  ++data;
  --size;
  std::string image;
  if (structured) {
    image = WellFormedPe(data, size);
  } else {
    image.assign(0x40, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3c] = 0x40;
    image += std::string("PE\0\0", 4);
    image.append(reinterpret_cast<const char*>(data), size);
  }
  platform::TrustResult result = platform::VerifyImageTrust(image);
  if (result.result == 0) __builtin_trap();  // nothing random is trusted
  return 0;
}
