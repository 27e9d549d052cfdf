/*
 * Writes the entries to a zip file in a temporary folder with libzip and returns its bytes,
 * throwing std::runtime_error when a libzip call fails.
 */
#include "ZipFixture.h"

#include <zip.h>

#include <stdexcept>

#include "support/TempDir.h"

namespace foundation_test {

std::string MakeZip(const std::map<std::string, std::string>& entries) {
  testing_support::TempDir dir;
  std::string path = (dir / "a.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open");
  for (const auto& [name, content] : entries) {
    // The final 0 leaves the bytes owned by entries; libzip reads them at zip_close, so they must
    // live until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  return testing_support::ReadWholeFile(path);
}

}  // namespace foundation_test
