// Test helper.
//   services_child record <file> [args...]  writes its folder and arguments to <file>
//   services_child sleep                    waits until it is ended (two minutes at most)
//   services_child findself                 looks for (and would end) its own program;
//                                           exit code 0 when it survived and found nothing
#include <unistd.h>

#include "services/FuntionImpl.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "record") == 0) {
    char cwd[4096] = "";
    if (!getcwd(cwd, sizeof cwd)) return 3;
    // Written to a side file and renamed, so a reader never sees half a record.
    std::string temp = std::string(argv[2]) + ".part";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return 4;
    std::fwrite(cwd, 1, std::strlen(cwd) + 1, out);
    for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
    std::fclose(out);
    return std::rename(temp.c_str(), argv[2]) == 0 ? 0 : 5;
  }
  if (argc >= 2 && std::strcmp(argv[1], "sleep") == 0) {
    for (int i = 0; i < 1200; ++i) usleep(100 * 1000);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "findself") == 0) {
    char self[4096] = "";
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 3;
    return FuntionImpl::FindProcessByFullPath(std::string(self, static_cast<size_t>(n)), true, true) == -1 ? 0 : 1;
  }
  return 2;
}
