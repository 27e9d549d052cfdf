/*
 * Opens, reads and writes regular files and checks private folders. Both the reader and the writer
 * get their descriptor from OpenChecked, which opens first and then examines what it opened, so
 * the name cannot come to mean another file between check and use. File failures leave their cause
 * in errno; the folder check gives a text instead.
 */
#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller must close the result; this object then holds -1 and its destructor does nothing.
int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {
std::string ToOctal(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

UniqueFd OpenChecked(const std::filesystem::path& file, int flags, mode_t mode, bool followLinks) {
  // O_NONBLOCK only for the open: a FIFO must not hold us up before fstat refuses it.
  int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW), mode);
  if (fd < 0) return UniqueFd();
  // Owned from here on, so each early return closes it.
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  int fl = ::fcntl(fd, F_GETFL);
  // Callers get a descriptor with the usual blocking flags.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return owned;
}
}  // namespace

UniqueFd OpenNoFollow(const std::filesystem::path& file, int flags, mode_t mode) {
  return OpenChecked(file, flags, mode, false);
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& file, size_t maxBytes, bool followLinks) {
  UniqueFd fd = OpenChecked(file, O_RDONLY, 0, followLinks);
  if (!fd.Valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return std::nullopt;
  // Refuses a large file before the buffer is allocated. The size is only a first hint: files in
  // /proc report 0, so the bytes read are counted as well.
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  // Read at most one byte past the limit: a file that grows meanwhile is refused too.
  std::string data(maxBytes + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd.Get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // With maxBytes 4 the buffer holds 5: four bytes read pass, a fifth means the file is too large.
  if (got > maxBytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  data.resize(got);
  return data;
}

bool WriteFileNoFollow(const std::filesystem::path& file, const std::string& content) {
  // The mode applies only to a new file; an existing one keeps its own.
  UniqueFd fd = OpenNoFollow(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd.Valid()) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.Get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, else the loop might never end.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool EnsurePrivateDir(const std::filesystem::path& dir, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  struct stat st {};
  // lstat, so that a link is seen as a link and not as the folder it points to.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(std::string("cannot be examined: ") + std::strerror(errno));
    std::error_code ec;
    // An error here is ignored because mkdir then fails and gives the reason.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(std::string("cannot be created: ") + std::strerror(errno));
    // Someone may have been quicker: whatever is there now is checked like any other.
    if (::lstat(dir.c_str(), &st) != 0) return fail(std::string("cannot be examined: ") + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail("is not a folder");
  if (st.st_uid != ::geteuid()) return fail("belongs to user " + std::to_string(st.st_uid));
  // Any bit for group or others refuses: 0750 & 077 leaves 050, while 0700 leaves 0.
  if (st.st_mode & 077) return fail("is open to other users (mode " + ToOctal(st.st_mode & 07777) + ")");
  return true;
}

}  // namespace platform
