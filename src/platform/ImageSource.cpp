// The sources the checks read (a file in pieces, or memory) and the BIO that hands a
// byte range of one to OpenSSL.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/SignatureParts.h"

namespace platform {
namespace signature {

FileSource::FileSource(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileSource::~FileSource() {
  if (fd_ >= 0) close(fd_);
}

const char* FileSource::Bytes(uint64_t at, size_t n) {
  if (error_ != 0 || n > PIECE || at > size_ || n > size_ - at) return nullptr;
  if (at >= start_ && at + n <= start_ + buffer_.size()) return buffer_.data() + (at - start_);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(PIECE, size_ - at));
  buffer_.resize(want);
  start_ = at;
  size_t got = 0;
  while (got < want) {
    const ssize_t r = pread(fd_, buffer_.data() + got, want - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error_ = r < 0 ? errno : EIO;  // 0: the file became shorter meanwhile
      buffer_.clear();
      return nullptr;
    }
    got += static_cast<size_t>(r);
  }
  return buffer_.data() + 0;
}

bool FileSource::Unchanged() {
  struct stat st {};
  if (error_ == 0 && (fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != size_)) error_ = EIO;
  return error_ == 0;
}

namespace {

BIO_METHOD* SourceBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "setup source");
    BIO_meth_set_read_ex(m, [](BIO* b, char* out, size_t len, size_t* readBytes) -> int {
      auto* s = static_cast<SourceBio*>(BIO_get_data(b));
      const size_t n = static_cast<size_t>(std::min<uint64_t>({len, s->end - s->pos, ImageSource::PIECE}));
      const char* p = n > 0 ? s->source->Bytes(s->pos, n) : nullptr;
      if (p == nullptr) {
        *readBytes = 0;
        return 0;
      }
      std::memcpy(out, p, n);
      s->pos += n;
      *readBytes = n;
      return 1;
    });
    BIO_meth_set_ctrl(m, [](BIO* b, int cmd, long, void*) -> long {
      auto* s = static_cast<SourceBio*>(BIO_get_data(b));
      switch (cmd) {
        case BIO_CTRL_EOF: return s->pos >= s->end;
        case BIO_CTRL_PENDING: return static_cast<long>(std::min<uint64_t>(s->end - s->pos, LONG_MAX));
        case BIO_CTRL_FLUSH: return 1;
        default: return 0;
      }
    });
    BIO_meth_set_create(m, [](BIO* b) -> int {
      BIO_set_init(b, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

}  // namespace

BioPtr OpenSource(SourceBio& span) {
  BioPtr bio(BIO_new(SourceBioMethod()));
  if (bio) BIO_set_data(bio.get(), &span);
  return bio;
}

}  // namespace signature
}  // namespace platform
