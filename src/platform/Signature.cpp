// The check's entry points: a file on disk or an image in memory.
#include "platform/Signature.h"

#include <cerrno>
#include <cstring>

#include "platform/SignatureParts.h"

namespace platform {

using namespace signature;

TrustResult VerifyImageTrust(std::string_view image) {
  MemorySource source(image);
  return VerifySource(source);
}

TrustResult VerifyFileTrust(const std::string& path) {
  FileSource file(path);
  if (file.Error() == 0) {
    TrustResult result = VerifySource(file);
    // A read that failed (or a size that changed) meanwhile says nothing about the file.
    if (file.Unchanged()) return result;
  }
  // HRESULT_FROM_WIN32 of the matching system error.
  const int win = file.Error() == ENOENT ? 2 : file.Error() == ENOTDIR ? 3 : file.Error() == EACCES ? 5 : 1;
  return Fail(static_cast<int32_t>(0x80070000u | static_cast<uint32_t>(win)), 0,
              std::string("cannot read the file: ") + std::strerror(file.Error()));
}

}  // namespace platform
