#pragma once
// A minidump of the running process in the standard file format (the one debuggers
// such as lldb open): header and stream directory, system information, the exception
// with the signal and the crashing thread's registers, the thread list with the
// thread's stack memory, the memory list, the module list read from /proc/self/maps
// (with each module's GNU build id), the process id and a copy of the maps text.
//
// Everything here is async-signal-safe: raw system calls and static buffers, no heap,
// no locks. Because the buffers are static, only one dump may be written at a time
// (the crash handler lets only the first crashing thread in).
#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>

namespace crash {

struct CrashContext {
  int signo = 0;
  int code = 0;               // si_code
  uint64_t faultAddress = 0;  // si_addr for memory faults
  const ucontext_t* context = nullptr;
  pid_t threadId = 0;
};

// Facts gathered before any crash (they need calls that are not signal-safe).
void PrepareMinidumpFacts();

// Writes the dump to fd (open for writing, at offset 0). False when a write failed.
bool WriteMinidump(int fd, const CrashContext& crash);

// Stream types and constants of the format, for readers (tests).
inline constexpr uint32_t MINIDUMP_SIGNATURE = 0x504d444d;  // "MDMP"
inline constexpr uint32_t MINIDUMP_VERSION = 0xa793;
inline constexpr uint32_t THREAD_LIST_STREAM = 3;
inline constexpr uint32_t MODULE_LIST_STREAM = 4;
inline constexpr uint32_t MEMORY_LIST_STREAM = 5;
inline constexpr uint32_t EXCEPTION_STREAM = 6;
inline constexpr uint32_t SYSTEM_INFO_STREAM = 7;
inline constexpr uint32_t MISC_INFO_STREAM = 15;
inline constexpr uint32_t LINUX_MAPS_STREAM = 0x47670009;
inline constexpr uint32_t PLATFORM_LINUX = 0x8201;
inline constexpr uint16_t ARCH_AMD64 = 9;
inline constexpr uint32_t CONTEXT_AMD64_SIZE = 1232;

}  // namespace crash
