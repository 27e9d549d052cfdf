#include "crash/Minidump.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crash/MemoryScrub.h"
#include "crash/SafeText.h"

namespace crash {

#if defined(__x86_64__)

namespace {

// A longer map is cut at 1 MiB, and mappings past the cut are unknown to the rest of the code.
constexpr size_t MAPS_CAPACITY = 1 << 20;
constexpr size_t MAX_MAPPINGS = 8192;
constexpr size_t MAX_MODULES = 1024;
constexpr size_t MAX_BUILD_ID = 64;
constexpr uint64_t MAX_STACK_BYTES = 1 << 20;
constexpr uint64_t RED_ZONE = 128;  // the ABI lets leaf functions use this much below rsp
constexpr uint32_t STREAM_COUNT = 8;
constexpr uint32_t HEADER_SIZE = 32;
constexpr uint32_t CONTEXT_FLAGS_AMD64_FULL = 0x0010000f;   // control, integer, segments, floating point
constexpr uint32_t CV_SIGNATURE_ELF_BUILD_ID = 0x4270454c;  // "LEpB"
constexpr uint32_t MISC_INFO_SIZE = 24;
constexpr uint32_t MISC1_PROCESS_ID = 1;

// One line of the maps text. path points into g_maps and has no terminating null, so pathLen must
// go with it, and the next ReadMaps invalidates both.
struct Mapping {
  uint64_t start, end, offset;
  bool readable;
  const char* path;
  size_t pathLen;
};

// One loaded ELF file. FindModules sets the range and build id (length 0 when none is found); the
// RVAs are filled in when WriteMinidump has written the name and the id.
struct Module {
  uint64_t base, end;
  const char* path;
  size_t pathLen;
  uint8_t buildId[MAX_BUILD_ID];
  size_t buildIdLen;
  uint32_t nameRva, cvRva, cvSize;
};

char g_maps[MAPS_CAPACITY];
size_t g_mapsSize;
Mapping g_mappings[MAX_MAPPINGS];
size_t g_mappingCount;
Module g_modules[MAX_MODULES];
size_t g_moduleCount;
uint8_t g_context[CONTEXT_AMD64_SIZE];
char g_staging[64 * 1024];
char g_memoryCopy[MAX_STACK_BYTES];
MemoryRange g_environment;
// Stays 1 when PrepareMinidumpFacts has not run.
uint8_t g_processors = 1;

// Sequential writer with a staging buffer; positions are the RVAs of the format.
class DumpWriter {
 public:
  explicit DumpWriter(int fd) : fd_(fd) {}
  // Bytes already written plus bytes still staged, so an RVA is right before any flush. The
  // descriptor must start at offset 0 for RVAs and file offsets to agree.
  uint32_t Position() const { return static_cast<uint32_t>(written_ + fill_); }
  bool Ok() const { return ok_; }

  void Put(const void* data, size_t n) {
    if (n > sizeof g_staging - fill_) {
      Flush();
      if (n > sizeof g_staging) {
        ok_ = WriteAll(fd_, data, n) && ok_;
        written_ += n;
        return;
      }
    }
    std::memcpy(g_staging + fill_, data, n);
    fill_ += n;
  }
  void Put8(uint8_t v) { Put(&v, 1); }
  void Put16(uint16_t v) { Put(&v, 2); }
  void Put32(uint32_t v) { Put(&v, 4); }
  void Put64(uint64_t v) { Put(&v, 8); }
  void Zeros(size_t n) {
    static const char zeros[256] = {};
    while (n > 0) {
      size_t k = n < sizeof zeros ? n : sizeof zeros;
      Put(zeros, k);
      n -= k;
    }
  }
  void Align(size_t to) {
    size_t rest = Position() % to;
    if (rest) Zeros(to - rest);
  }
  // Copies process memory to the file by way of a private copy, so that what must not
  // leave the machine is taken out first: the environment strings (proxy variables carry
  // passwords) and the login part of any address. The kernel makes the copy: pages that
  // cannot be read become zeros, and a memory checker sees no read of the stack's guard
  // areas.
  void PutMemory(uint64_t address, size_t n) {
    if (n > sizeof g_memoryCopy) n = sizeof g_memoryCopy;
    size_t done = 0;
    while (done < n) {
      iovec local{g_memoryCopy + done, n - done};
      iovec remote{reinterpret_cast<void*>(address + done), n - done};
      ssize_t k = ::syscall(SYS_process_vm_readv, ::getpid(), &local, 1, &remote, 1, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      done += static_cast<size_t>(k);
    }
    if (done == 0 && (errno == EPERM || errno == ENOSYS)) done = CopyThroughPipe(address, n);
    std::memset(g_memoryCopy + done, 0, n - done);
    ZeroOverlap(g_memoryCopy, n, address, g_environment);
    HideAddressLogins(g_memoryCopy, n);
    Put(g_memoryCopy, n);
  }
  // Where the system forbids reading one's own memory that way: the kernel copies it
  // into a pipe just as well, a page-sized piece at a time.
  static size_t CopyThroughPipe(uint64_t address, size_t n) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
    constexpr size_t PIECE = 4096;
    size_t done = 0;
    while (done < n) {
      const size_t want = n - done < PIECE ? n - done : PIECE;
      ssize_t k = ::syscall(SYS_write, ends[1], reinterpret_cast<const char*>(address + done), want);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      ssize_t got = ::read(ends[0], g_memoryCopy + done, static_cast<size_t>(k));
      if (got != k) break;
      done += static_cast<size_t>(k);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return done;
  }
  void Flush() {
    if (fill_ > 0) ok_ = WriteAll(fd_, g_staging, fill_) && ok_;
    written_ += fill_;
    fill_ = 0;
  }
  // Writes bytes at an earlier position (the stream directory).
  void PatchAt(uint32_t position, const void* data, size_t n) {
    Flush();
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    ok_ = ::lseek(fd_, position, SEEK_SET) == position && WriteAll(fd_, data, n) && ok_;
    ::lseek(fd_, end, SEEK_SET);
  }

 private:
  int fd_;
  uint64_t written_ = 0;
  size_t fill_ = 0;
  bool ok_ = true;
};

// Stops at the first character that is not a hex digit and leaves p on it: "1f-" gives 31 with p
// at the dash. No digits give 0.
uint64_t ParseHex(const char*& p, const char* end) {
  uint64_t v = 0;
  for (; p < end; ++p) {
    char c = *p;
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) break;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}

void SkipTo(const char*& p, const char* end, char c) {
  while (p < end && *p != c) ++p;
}
void SkipBlanks(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
}

// Takes a snapshot of the process's mappings. If the file cannot be opened the tables stay empty,
// and the dump is then written without stack or modules.
void ReadMaps() {
  g_mapsSize = 0;
  g_mappingCount = 0;
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (g_mapsSize < sizeof g_maps) {
    // The kernel hands this file out in pieces, so one read is not enough.
    ssize_t n = ::read(fd, g_maps + g_mapsSize, sizeof g_maps - g_mapsSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    g_mapsSize += static_cast<size_t>(n);
  }
  ::close(fd);

  // "start-end perms offset dev inode   path"
  const char* p = g_maps;
  const char* end = g_maps + g_mapsSize;
  while (p < end && g_mappingCount < MAX_MAPPINGS) {
    // Every parsing step below is bounded by this line's end, so a short or cut line cannot run
    // into the next one.
    const char* lineEnd = p;
    SkipTo(lineEnd, end, '\n');
    Mapping m{};
    m.start = ParseHex(p, lineEnd);
    if (p < lineEnd && *p == '-') ++p;
    m.end = ParseHex(p, lineEnd);
    SkipBlanks(p, lineEnd);
    m.readable = p < lineEnd && *p == 'r';
    SkipTo(p, lineEnd, ' ');
    SkipBlanks(p, lineEnd);
    m.offset = ParseHex(p, lineEnd);
    for (int field = 0; field < 2; ++field) {  // device, inode
      SkipBlanks(p, lineEnd);
      SkipTo(p, lineEnd, ' ');
    }
    SkipBlanks(p, lineEnd);
    m.path = p;
    m.pathLen = static_cast<size_t>(lineEnd - p);
    // Drops empty ranges, including those from a line that did not parse.
    if (m.end > m.start) g_mappings[g_mappingCount++] = m;
    p = lineEnd < end ? lineEnd + 1 : end;
  }
}

// Checks a range against the snapshot, moving on where one mapping ends. For 0x1800 bytes at
// 0x1000 in a mapping that ends at 0x2000, here is 0x1000 and the remaining 0x800 must be readable
// from 0x2000 on. Size 0 gives true.
bool IsReadable(uint64_t address, uint64_t size) {
  while (size > 0) {
    const Mapping* hit = nullptr;
    for (size_t i = 0; i < g_mappingCount; ++i)
      if (g_mappings[i].readable && address >= g_mappings[i].start && address < g_mappings[i].end) {
        hit = &g_mappings[i];
        break;
      }
    if (!hit) return false;
    uint64_t here = hit->end - address;
    if (here >= size) return true;
    address += here;
    size -= here;
  }
  return true;
}

bool IsElf(uint64_t base) {
  // The header is read through a raw pointer, and a fault inside the handler would end the process
  // without a finished dump.
  if (!IsReadable(base, sizeof(Elf64_Ehdr))) return false;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  return std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64;
}

// The GNU build id from the module's note segments, as loaded in memory.
void ReadBuildId(Module& m) {
  m.buildIdLen = 0;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(m.base);
  // The table is indexed as an array of Elf64_Phdr, which works only when the entry size matches.
  if (eh->e_phentsize != sizeof(Elf64_Phdr)) return;
  uint64_t phAddress = m.base + eh->e_phoff;
  if (!IsReadable(phAddress, static_cast<uint64_t>(eh->e_phnum) * sizeof(Elf64_Phdr))) return;
  const auto* ph = reinterpret_cast<const Elf64_Phdr*>(phAddress);
  uint64_t bias = m.base;
  for (int i = 0; i < eh->e_phnum; ++i)
    if (ph[i].p_type == PT_LOAD && ph[i].p_offset == 0) {
      // The segment holding file offset 0 lies at m.base, so the difference turns link addresses
      // into memory addresses. An executable linked and loaded at 0x400000 gets 0; a library
      // linked at 0 gets its base.
      bias = m.base - ph[i].p_vaddr;
      break;
    }
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type != PT_NOTE) continue;
    uint64_t at = bias + ph[i].p_vaddr;
    uint64_t end = at + ph[i].p_memsz;
    if (!IsReadable(at, ph[i].p_memsz)) continue;
    while (at + sizeof(Elf64_Nhdr) <= end) {
      const auto* note = reinterpret_cast<const Elf64_Nhdr*>(at);
      uint64_t name = at + sizeof(Elf64_Nhdr);
      // Name and descriptor are each padded to 4 bytes. With a 12-byte header, name size 4 and a
      // 20-byte id, desc is at + 16 and next is at + 36.
      uint64_t desc = name + ((note->n_namesz + 3) & ~3u);
      uint64_t next = desc + ((note->n_descsz + 3) & ~3u);
      if (next > end) break;
      // The name size 4 includes the null after "GNU". An id longer than the buffer is passed
      // over.
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
          std::memcmp(reinterpret_cast<const void*>(name), "GNU", 4) == 0 && note->n_descsz <= MAX_BUILD_ID) {
        std::memcpy(m.buildId, reinterpret_cast<const void*>(desc), note->n_descsz);
        m.buildIdLen = note->n_descsz;
        return;
      }
      at = next;
    }
  }
}

// One module per file mapped from offset 0 (an ELF image), spanning the following
// mappings of the same file.
void FindModules() {
  g_moduleCount = 0;
  for (size_t i = 0; i < g_mappingCount; ++i) {
    const Mapping& m = g_mappings[i];
    // Anonymous and bracketed mappings are skipped without ending the current module, so later
    // mappings of its file can still join it.
    if (m.pathLen == 0 || m.path[0] != '/') continue;
    if (g_moduleCount > 0) {
      Module& last = g_modules[g_moduleCount - 1];
      // Mappings of one file at offsets 0, 0x1000 and 0x2000 become one module that ends where the
      // third one ends.
      if (m.offset != 0 && last.pathLen == m.pathLen && std::memcmp(last.path, m.path, m.pathLen) == 0) {
        last.end = m.end;
        continue;
      }
    }
    // Data files mapped from offset 0 fail the ELF test. Once the table is full, further modules
    // are left out.
    if (m.offset != 0 || g_moduleCount == MAX_MODULES || !IsElf(m.start)) continue;
    Module& mod = g_modules[g_moduleCount++];
    mod = Module{};
    mod.base = m.start;
    mod.end = m.end;
    mod.path = m.path;
    mod.pathLen = m.pathLen;
    ReadBuildId(mod);
  }
}

// The register block in the layout of the AMD64 CONTEXT record.
void FillContext(const ucontext_t* uc) {
  std::memset(g_context, 0, sizeof g_context);
  // Without a context the block stays all zero, its flags included.
  if (!uc) return;
  // Copying the first bytes of v takes its low part, which relies on the little-endian layout of
  // x86-64.
  auto put16 = [](size_t at, uint64_t v) { std::memcpy(g_context + at, &v, 2); };
  auto put32 = [](size_t at, uint64_t v) { std::memcpy(g_context + at, &v, 4); };
  auto put64 = [](size_t at, uint64_t v) { std::memcpy(g_context + at, &v, 8); };
  const greg_t* g = uc->uc_mcontext.gregs;
  put32(48, CONTEXT_FLAGS_AMD64_FULL);
  uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
  put16(56, segments & 0xffff);          // cs
  put16(64, (segments >> 16) & 0xffff);  // gs
  put16(62, (segments >> 32) & 0xffff);  // fs
  put16(66, 0x2b);                       // ss of user mode
  put32(68, static_cast<uint64_t>(g[REG_EFL]));
  // The order is that of the CONTEXT record, not of gregs. Slots start at 120 and are 8 bytes
  // wide, so RSP (index 4) lands at 152 and RIP (index 16) at 248.
  const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                       REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) put64(120 + 8 * i, static_cast<uint64_t>(g[order[i]]));
  if (uc->uc_mcontext.fpregs) {
    std::memcpy(g_context + 256, uc->uc_mcontext.fpregs, 512);  // the FXSAVE area
    put32(52, uc->uc_mcontext.fpregs->mxcsr);
  }
}

// A counted UTF-16 string of the format, converted from UTF-8 (bad bytes become U+FFFD).
template <class Emit>
void ForEachUtf16(const char* s, size_t n, Emit emit) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xfffd;
    // The lead byte's top bits give the sequence length, and 0 marks a byte that cannot start one.
    // For length 2 the mask below is 0x7f >> 2 = 0x1f, the five payload bits.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) {
      len = 1;
    } else {
      cp = len == 1 ? c : c & (0x7f >> len);
      for (size_t k = 1; k < len; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xc0) != 0x80) {
          cp = 0xfffd;
          // Consumes just the bytes before the bad one, which is then looked at again as a
          // possible lead byte.
          len = k;
          break;
        }
        cp = (cp << 6) | (t & 0x3f);
      }
    }
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives the pair D83D DE00.
      cp -= 0x10000;
      emit(static_cast<uint16_t>(0xd800 + (cp >> 10)));
      emit(static_cast<uint16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      emit(static_cast<uint16_t>(cp));
    }
  }
}

uint32_t PutString(DumpWriter& w, const char* s, size_t n) {
  w.Align(4);
  uint32_t rva = w.Position();
  uint32_t units = 0;
  // The length comes before the text and there is no heap to hold a converted copy, so the text is
  // converted twice: once to count, once to write. The length is in bytes without the final null,
  // 6 for "abc".
  ForEachUtf16(s, n, [&](uint16_t) { ++units; });
  w.Put32(units * 2);
  ForEachUtf16(s, n, [&](uint16_t u) { w.Put16(u); });
  w.Put16(0);
  return rva;
}

const Mapping* MappingOf(uint64_t address) {
  for (size_t i = 0; i < g_mappingCount; ++i)
    if (address >= g_mappings[i].start && address < g_mappings[i].end) return &g_mappings[i];
  return nullptr;
}

uint32_t ParseVersionPart(const char*& p) {
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  if (*p == '.') ++p;
  return v;
}

// Written to the file as raw memory: three 32-bit fields, 12 bytes without padding.
struct DirectoryEntry {
  uint32_t type, size, rva;
};

}  // namespace

void PrepareMinidumpFacts() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  g_processors = static_cast<uint8_t>(n <= 0 ? 1 : n > 255 ? 255 : n);
  g_environment = InitialEnvironmentArea();
}

bool WriteMinidump(int fd, const CrashContext& crash) {
  ReadMaps();
  FindModules();
  DumpWriter w(fd);
  DirectoryEntry dir[STREAM_COUNT] = {};
  uint32_t streams = 0;
  // The size is whatever was written since rva, so this must be called right after a stream's last
  // byte. Seven streams are added; the eighth entry stays zero, a type the format treats as
  // unused.
  auto add = [&](uint32_t type, uint32_t rva) { dir[streams++] = {type, w.Position() - rva, rva}; };

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  w.Put32(MINIDUMP_SIGNATURE);
  w.Put32(MINIDUMP_VERSION);
  w.Put32(STREAM_COUNT);
  w.Put32(HEADER_SIZE);
  w.Put32(0);  // checksum
  w.Put32(static_cast<uint32_t>(now.tv_sec));
  w.Put64(0);  // flags: a normal dump
  // Reserves 8 * 12 = 96 bytes, from offset 32 to 128, for the directory patched in at the end.
  w.Zeros(STREAM_COUNT * sizeof(DirectoryEntry));

  // Registers and stack of the crashing thread.
  FillContext(crash.context);
  w.Align(16);
  const uint32_t contextRva = w.Position();
  w.Put(g_context, sizeof g_context);

  uint64_t stackStart = 0, stackSize = 0;
  if (crash.context) {
    uint64_t sp = static_cast<uint64_t>(crash.context->uc_mcontext.gregs[REG_RSP]);
    // A stack pointer outside the known mappings leaves start and size at 0, and the dump then
    // carries an empty stack.
    if (const Mapping* m = MappingOf(sp)) {
      // Begins below rsp to include the red zone, but not below the mapping: with a start of
      // 0x7000 and rsp at 0x7040 it begins at 0x7000. The size limit cuts the high end, so the
      // newest frames are kept.
      stackStart = sp - RED_ZONE >= m->start ? sp - RED_ZONE : m->start;
      uint64_t end = m->end - stackStart > MAX_STACK_BYTES ? stackStart + MAX_STACK_BYTES : m->end;
      stackSize = end - stackStart;
    }
  }
  w.Align(16);
  const uint32_t stackRva = w.Position();
  w.PutMemory(stackStart, stackSize);

  uint32_t rva = w.Position();
  w.Put32(1);
  w.Put32(static_cast<uint32_t>(crash.threadId));
  w.Put32(0);  // suspend count
  w.Put32(0);  // priority class
  w.Put32(0);  // priority
  w.Put64(0);  // thread environment block
  w.Put64(stackStart);
  w.Put32(static_cast<uint32_t>(stackSize));
  w.Put32(stackRva);
  w.Put32(CONTEXT_AMD64_SIZE);
  w.Put32(contextRva);
  add(THREAD_LIST_STREAM, rva);

  rva = w.Position();
  // The same stack bytes again, now as a memory range; both records point at stackRva, so they are
  // stored once.
  w.Put32(1);
  w.Put64(stackStart);
  w.Put32(static_cast<uint32_t>(stackSize));
  w.Put32(stackRva);
  add(MEMORY_LIST_STREAM, rva);

  w.Align(8);
  rva = w.Position();
  w.Put32(static_cast<uint32_t>(crash.threadId));
  w.Put32(0);                                   // alignment
  w.Put32(static_cast<uint32_t>(crash.signo));  // exception code: the signal
  w.Put32(static_cast<uint32_t>(crash.code));   // exception flags: si_code
  w.Put64(0);                                   // nested record
  w.Put64(crash.faultAddress);
  w.Put32(0);  // parameters
  w.Put32(0);
  w.Zeros(15 * 8);
  w.Put32(CONTEXT_AMD64_SIZE);
  w.Put32(contextRva);
  add(EXCEPTION_STREAM, rva);

  // System: the kernel's uname text as the service-pack string.
  struct utsname un {};
  ::uname(&un);
  SafeText<sizeof un * 2> csd;
  csd.Append(un.sysname).Append(' ').Append(un.release).Append(' ').Append(un.version).Append(' ').Append(un.machine);
  // Written before rva is taken, otherwise the string would count as part of the system stream.
  const uint32_t csdRva = PutString(w, csd.c_str(), csd.size());
  const char* release = un.release;
  // Each call moves release past one number and its dot, so the order matters: "5.15.0-91" gives
  // 5, 15 and 0.
  uint32_t major = ParseVersionPart(release), minor = ParseVersionPart(release), build = ParseVersionPart(release);
  w.Align(4);
  rva = w.Position();
  w.Put16(ARCH_AMD64);
  w.Put16(6);  // processor level
  w.Put16(0);  // processor revision
  w.Put8(g_processors);
  w.Put8(1);  // product type: workstation
  w.Put32(major);
  w.Put32(minor);
  w.Put32(build);
  w.Put32(PLATFORM_LINUX);
  w.Put32(csdRva);
  w.Put16(0);  // suite mask
  w.Put16(0);
  w.Zeros(24);  // processor features
  add(SYSTEM_INFO_STREAM, rva);

  // Modules: names and build ids first, then the list that points at them.
  for (size_t i = 0; i < g_moduleCount; ++i) {
    Module& m = g_modules[i];
    m.nameRva = PutString(w, m.path, m.pathLen);
    m.cvRva = m.cvSize = 0;
    if (m.buildIdLen > 0) {
      w.Align(4);
      m.cvRva = w.Position();
      w.Put32(CV_SIGNATURE_ELF_BUILD_ID);
      w.Put(m.buildId, m.buildIdLen);
      // The 4-byte signature counts too: a 20-byte id gives 24.
      m.cvSize = static_cast<uint32_t>(4 + m.buildIdLen);
    }
  }
  w.Align(8);
  rva = w.Position();
  // A 4-byte count, then 108 bytes for each module; with no modules the stream is the count alone.
  w.Put32(static_cast<uint32_t>(g_moduleCount));
  for (size_t i = 0; i < g_moduleCount; ++i) {
    const Module& m = g_modules[i];
    w.Put64(m.base);
    w.Put32(static_cast<uint32_t>(m.end - m.base));
    w.Put32(0);  // checksum
    w.Put32(0);  // time stamp
    w.Put32(m.nameRva);
    w.Zeros(52);  // version resource
    w.Put32(m.cvSize);
    w.Put32(m.cvRva);
    w.Zeros(8);   // misc record
    w.Zeros(16);  // reserved
  }
  add(MODULE_LIST_STREAM, rva);

  w.Align(4);
  rva = w.Position();
  w.Put32(MISC_INFO_SIZE);
  // This flag declares just the process id valid; the 12 zero bytes after it are times that are
  // not supplied.
  w.Put32(MISC1_PROCESS_ID);
  w.Put32(static_cast<uint32_t>(::getpid()));
  w.Zeros(12);
  add(MISC_INFO_STREAM, rva);

  rva = w.Position();
  // The text as read at the start of the dump, so it matches the mappings used for the stack and
  // the modules.
  w.Put(g_maps, g_mapsSize);
  add(LINUX_MAPS_STREAM, rva);

  // Waits until all offsets and sizes are known. It runs even after a failed write, which Ok()
  // still reports.
  w.PatchAt(HEADER_SIZE, dir, sizeof dir);
  return w.Ok();
}

#else

void PrepareMinidumpFacts() {}
// The crash handler then logs a failed write and does not start the program again.
bool WriteMinidump(int, const CrashContext&) { return false; }  // registers are read for x86_64 only

#endif

}  // namespace crash
