// Task-info files from the fuzzer: loaded, checked as a chain of tasks and handed out
// in full, with no server involved. Budgets keep a crafted file from costing more
// than the file size it claims needs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/CDownloadTaskManager.h"
#include "platform/Logging.h"

// The loader's log lines would cost more than the loading itself.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made with mkstemp (O_EXCL, mode 0600): a name guessed in a shared /tmp could be a
  // link planted by another user, and every input would be written through it.
  static char name[] = "/tmp/fuzz_task_info.XXXXXX";
  static const std::string path = [] {
    const int fd = ::mkstemp(name);
    if (fd < 0) return std::string();
    ::close(fd);
    std::atexit([] { ::unlink(name); });
    return std::string(name);
  }();
  if (path.empty()) return 0;
  if (FILE* file = std::fopen(path.c_str(), "wb"); file != nullptr) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  CDownloadTaskManager tasks("http://127.0.0.1:9/f", "/nonexistent/out.bin", path);
  tasks.loadTaskFromFile();
  (void)tasks.checkTaskChain();
  while (tasks.getTodoTask() != nullptr) {}
  return 0;
}
