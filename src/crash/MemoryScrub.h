#pragma once
// Secrets that must not leave the machine inside a dump: a dump's copy of process
// memory passes through here before it is written. Signal-safe: no heap, no locks.
#include <cstddef>
#include <cstdint>

namespace crash {

// Overwrites with '*' the user information ("user:password@") of every address of the
// form "scheme://user:password@host" in bytes. The user part runs to the last '@' of
// the address, so a password with an unencoded '@' or '/' is covered whole. Returns the
// number of addresses changed.
size_t HideAddressLogins(char* bytes, size_t size);

// The process's environment strings as the kernel laid them out at start ([start, end)),
// from /proc/self/stat; both zero when unknown. Not signal-safe (call it beforehand).
struct MemoryRange {
  uint64_t start = 0, end = 0;
};
MemoryRange InitialEnvironmentArea();

// Zeroes the part of bytes (a copy of memory from address) that lies in range.
void ZeroOverlap(char* bytes, size_t size, uint64_t address, const MemoryRange& range);

}  // namespace crash
