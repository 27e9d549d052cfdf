#include "crash/MemoryScrub.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace crash {

namespace {

// Longest address text looked at; longer runs are no address of a proxy or server.
constexpr size_t MAX_ADDRESS = 2048;

bool SchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// What may stand in an address as people type it (a password may hold nearly anything
// printable); blanks, quotes, controls and the end of a C string end it.
bool AddressChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && c != '"' && c != '\'' && c != '<' && c != '>' && c != '`';
}

}  // namespace

size_t HideAddressLogins(char* bytes, size_t size) {
  size_t changed = 0;
  for (size_t i = 1; i + 3 <= size; ++i) {
    if (bytes[i] != ':' || bytes[i + 1] != '/' || bytes[i + 2] != '/' || !SchemeChar(bytes[i - 1])) continue;
    const size_t from = i + 3;
    size_t lastAt = 0;
    size_t j = from;
    for (; j < size && j - from < MAX_ADDRESS && AddressChar(bytes[j]); ++j)
      if (bytes[j] == '@') lastAt = j;
    if (lastAt > from) {
      std::memset(bytes + from, '*', lastAt - from);
      ++changed;
    }
    i = j > from ? j - 1 : from - 1;
  }
  return changed;
}

MemoryRange InitialEnvironmentArea() {
  MemoryRange range;
  char text[4096];
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return range;
  size_t n = 0;
  while (n < sizeof text - 1) {
    ssize_t k = ::read(fd, text + n, sizeof text - 1 - n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    n += static_cast<size_t>(k);
  }
  ::close(fd);
  text[n] = '\0';
  // The command name (field 2) may hold blanks and parentheses: count from the last ')'.
  const char* p = std::strrchr(text, ')');
  if (!p) return range;
  ++p;
  uint64_t fields[64] = {};
  int field = 2;
  while (*p && field < 60) {
    while (*p == ' ') ++p;
    if (!*p) break;
    ++field;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    while (*p && *p != ' ') ++p;
    fields[field] = v;
  }
  // Fields 50 and 51: env_start and env_end.
  if (field >= 51 && fields[51] > fields[50]) range = {fields[50], fields[51]};
  return range;
}

void ZeroOverlap(char* bytes, size_t size, uint64_t address, const MemoryRange& range) {
  const uint64_t end = address + size;
  const uint64_t from = range.start > address ? range.start : address;
  const uint64_t to = range.end < end ? range.end : end;
  if (from < to) std::memset(bytes + (from - address), 0, to - from);
}

}  // namespace crash
