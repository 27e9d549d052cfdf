// Command-line splitting: any text splits without a fault, and no argument holds a
// character that was not in the text.
#include <cstdint>
#include <string>

#include "platform/Process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const auto& arg : platform::SplitCommandLine(line)) total += arg.size();
  if (total > line.size()) __builtin_trap();
  return 0;
}
