/* The release build links our compiler's runtime (libstdc++, libgcc) into the program
 * and runs on glibc 2.31. That runtime was built on a newer glibc and refers to a few
 * of its functions; glibc 2.31 lacks them, so the program defines them itself. Each
 * definition behaves as the runtime expects on every glibc, old or new: a definition
 * in the program takes precedence over the C library's, so the same code runs
 * everywhere.
 *
 * __libc_single_threaded (glibc 2.32): libstdc++ skips atomic reference counting when
 *   it is non-zero. Always zero here: the atomic path, correct in any process.
 * _dl_find_object (glibc 2.35): libgcc's unwinder asks it for the exception tables of
 *   the object that holds an address (it has no other way once built for 2.35). Done
 *   here with dl_iterate_phdr, which the unwinder used before.
 * arc4random (glibc 2.36): std::random_device's default source. Kernel randomness
 *   through getrandom (glibc 2.25), as glibc's own does; it never fails, like glibc's.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

char __libc_single_threaded = 0;

/* glibc 2.35's struct dl_find_object on x86_64 (no eh_dbase, no eh_count). */
struct dl_find_object {
  unsigned long long dlfo_flags;
  void* dlfo_map_start;
  void* dlfo_map_end;
  struct link_map* dlfo_link_map;
  void* dlfo_eh_frame;
  unsigned long long dlfo_reserved[7];
};

struct find_request {
  uintptr_t address;
  struct dl_find_object* result;
  int found;
};

static int find_in_object(struct dl_phdr_info* info, size_t size, void* data) {
  struct find_request* request = data;
  (void)size;
  const ElfW(Phdr)* eh_frame = NULL;
  uintptr_t start = UINTPTR_MAX, end = 0;
  int inside = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* phdr = &info->dlpi_phdr[i];
    if (phdr->p_type == PT_LOAD) {
      uintptr_t from = info->dlpi_addr + phdr->p_vaddr, to = from + phdr->p_memsz;
      if (request->address >= from && request->address < to) inside = 1;
      if (from < start) start = from;
      if (to > end) end = to;
    } else if (phdr->p_type == PT_GNU_EH_FRAME) {
      eh_frame = phdr;
    }
  }
  if (!inside) return 0;
  request->result->dlfo_flags = 0;
  request->result->dlfo_map_start = (void*)start;
  request->result->dlfo_map_end = (void*)end;
  request->result->dlfo_link_map = NULL;
  request->result->dlfo_eh_frame = eh_frame != NULL ? (void*)(info->dlpi_addr + eh_frame->p_vaddr) : NULL;
  request->found = 1;
  return 1;
}

int _dl_find_object(void* address, struct dl_find_object* result) {
  struct find_request request = {(uintptr_t)address, result, 0};
  dl_iterate_phdr(find_in_object, &request);
  return request.found ? 0 : -1;
}

uint32_t arc4random(void) {
  uint32_t value;
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom((char*)&value + got, sizeof value - got, 0);
    if (n > 0) {
      got += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      abort(); /* no kernel randomness at all: glibc's arc4random ends the process too */
    }
  }
  return value;
}
