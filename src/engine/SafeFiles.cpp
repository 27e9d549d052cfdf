#include "engine/SafeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace engine_files {

namespace {
// O_NONBLOCK keeps a planted FIFO from blocking the open; regular files ignore it.
constexpr int NO_LINKS = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Opens an existing file or creates a new one; a file that appears between the two
// steps is opened as existing (never created over).
int openOrCreate(const std::string& path, int access, int existingFlags) {
  for (int round = 0; round < 2; ++round) {
    const int fd = ::open(path.c_str(), access | NO_LINKS | existingFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int created = ::open(path.c_str(), access | NO_LINKS | O_CREAT | O_EXCL, 0644);
    if (created >= 0 || errno != EEXIST) return created;
  }
  return -1;
}

bool isRegular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

int OpenForUpdate(const std::string& path) {
  const int fd = openOrCreate(path, O_RDWR, 0);
  if (fd >= 0 && !isRegular(fd)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

FILE* OpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | NO_LINKS);
  if (fd < 0) return nullptr;
  if (!isRegular(fd)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write) {
  const std::string temp = path + ".tmp";
  // A leftover of a killed save (or anything planted under that name) goes first;
  // O_EXCL then guarantees the file written is our own.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | NO_LINKS | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  bool ok = write(file);
  ok = std::fflush(file) == 0 && ok;
  ok = ::fsync(fd) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  const int fd = openOrCreate(path, O_WRONLY, O_TRUNC);
  if (fd < 0) return false;
  bool ok = isRegular(fd);
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

long long FreeBytesBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
}

}  // namespace engine_files
