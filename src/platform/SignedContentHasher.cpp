// The digests a signature check needs, computed while the file is written, and the
// check that uses them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/Logging.h"
#include "platform/SignatureParts.h"
#include "platform/Strings.h"

namespace platform {

using namespace signature;

namespace {

// The first bytes that decide the digest: a PE file's headers must lie within them.
constexpr size_t HEAD_BYTES = 65536;
// The last bytes that hold a signature: the block or the certificate table, with the
// trailer and room for the table's entry header.
constexpr uint64_t TAIL_BYTES = MAX_SIGNATURE_BLOCK + 4096;

// The stream and the check decide on the same first bytes, so they agree on the form.
HeadKind ClassifyHead(std::string_view head, uint64_t fileSize, PeLayout& pe) {
  const bool whole = head.size() == fileSize;
  if (!whole && head.size() >= 64 && head[0] == 'M' && head[1] == 'Z' && Le32(head, 0x3c) + 24ull > head.size()) {
    return HeadKind::None;  // a PE header further out than the first bytes
  }
  std::string why;
  switch (ParsePe(head, fileSize, pe, why)) {
    case PeKind::Signed: break;
    case PeKind::NotPe: return HeadKind::Appended;
    default: return HeadKind::None;  // the check answers without hashing
  }
  if (pe.sizeOfHeaders > head.size()) return HeadKind::None;
  // The image digest must run forward through the file: overlapping sections would
  // hash some bytes twice.
  uint64_t end = pe.sizeOfHeaders;
  for (const auto& [offset, size] : pe.sections) {
    if (offset < end) return HeadKind::None;
    end = offset + size;
  }
  return HeadKind::Pe;
}

// The ranges the Authenticode digest covers, in file order (as HashPeImageFrom hashes them).
std::vector<std::pair<uint64_t, uint64_t>> PeDigestRanges(const PeLayout& pe) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges{
      {0, pe.checksumAt}, {pe.checksumAt + 4, pe.securityEntryAt}, {pe.securityEntryAt + 8, pe.sizeOfHeaders}};
  uint64_t end = pe.sizeOfHeaders;
  for (const auto& [offset, size] : pe.sections) {
    ranges.emplace_back(offset, offset + size);
    end = std::max(end, offset + size);
  }
  ranges.emplace_back(end, pe.certOffset);
  return ranges;
}

std::string FinalHex(const EVP_MD_CTX* state, std::string* raw = nullptr) {
  MdCtxPtr copy(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), state) != 1 || EVP_DigestFinal_ex(copy.get(), out, &n) != 1) return {};
  if (raw != nullptr) raw->assign(reinterpret_cast<char*>(out), n);
  return HexEncode(out, n, HexCase::LOWER);
}

// A read-only picture of a file of `size` bytes that holds only its first and last
// bytes; the pages between are never touched, so they cost no memory.
class SparseImage {
 public:
  explicit SparseImage(uint64_t size) : size_(size) {
    void* at = size == 0
                   ? MAP_FAILED
                   : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
  }
  ~SparseImage() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  SparseImage(const SparseImage&) = delete;
  SparseImage& operator=(const SparseImage&) = delete;

  bool Valid() const { return data_ != nullptr; }
  bool Read(int fd, uint64_t from, uint64_t length) {
    uint64_t got = 0;
    while (got < length) {
      const ssize_t n = pread(fd, data_ + from + got, length - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<uint64_t>(n);
    }
    return true;
  }
  std::string_view View() const { return {data_, size_}; }

 private:
  uint64_t size_;
  char* data_ = nullptr;
};

// The check with the digest computed ahead; nullopt (and why) when it cannot be used.
std::optional<TrustResult> VerifyWithDigest(const std::string& path, const SignedContentDigest& digest,
                                            std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return why = "the file cannot be opened", std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return why = "not a regular file", std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size != digest.fileSize) return why = "the file's size changed", std::nullopt;
  SparseImage image(size);
  const uint64_t headBytes = std::min<uint64_t>(size, HEAD_BYTES);
  if (!image.Valid() || !image.Read(fd, 0, headBytes))
    return why = "the file's first bytes cannot be read", std::nullopt;
  PeLayout pe;
  const HeadKind kind = ClassifyHead(image.View().substr(0, headBytes), size, pe);
  if (kind != digest.kind || (kind == HeadKind::Pe && !(pe == digest.pe))) {
    return why = "the file's headers changed", std::nullopt;
  }
  const uint64_t tailFrom = kind == HeadKind::Pe ? pe.certOffset : size - std::min(size, TAIL_BYTES);
  if (size - tailFrom > TAIL_BYTES) return why = "the certificate table is too large", std::nullopt;
  const uint64_t from = std::max<uint64_t>(tailFrom, headBytes);
  if (from < size && !image.Read(fd, from, size - from)) return why = "the signature cannot be read", std::nullopt;

  MemorySource source(image.View());
  const TrustResult result =
      kind == HeadKind::Pe ? VerifyAuthenticodeFrom(source, pe, &digest) : VerifyAppendedFrom(source, &digest);
  if (result.result == NEEDS_FULL_READ) return why = result.detail, std::nullopt;
  return result;
}

}  // namespace

struct SignedContentHasher::Impl {
  uint64_t size;
  uint64_t pos = 0;
  bool decided = false;
  bool overrun = false;
  HeadKind kind = HeadKind::None;
  std::string head;
  PeLayout pe;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  size_t nextRange = 0;
  // Appended blocks: the digest runs up to the checkpoint, the bytes after it are kept.
  uint64_t checkpoint = 0;
  std::string tail;
  MdCtxPtr ctx{EVP_MD_CTX_new()};

  explicit Impl(uint64_t fileSize) : size(fileSize) {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) overrun = true;
  }

  void Digest(const char* data, size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }

  void Decide() {
    decided = true;
    kind = ClassifyHead(head, size, pe);
    if (kind == HeadKind::Pe) ranges = PeDigestRanges(pe);
    if (kind == HeadKind::Appended)
      checkpoint =
          size > APPENDED_TRAILER_SIZE + MAX_SIGNATURE_BLOCK ? size - APPENDED_TRAILER_SIZE - MAX_SIGNATURE_BLOCK : 0;
    std::string first;
    first.swap(head);
    Consume(0, first.data(), first.size());
  }

  void Consume(uint64_t at, const char* data, size_t n) {
    const uint64_t end = at + n;
    if (kind == HeadKind::Pe) {
      while (nextRange < ranges.size() && ranges[nextRange].first < end) {
        const auto [from, to] = ranges[nextRange];
        const uint64_t a = std::max(from, at), b = std::min(to, end);
        if (a < b) Digest(data + (a - at), b - a);
        if (to > end) break;
        ++nextRange;
      }
    } else if (kind == HeadKind::Appended) {
      if (at < checkpoint) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, checkpoint - at));
        Digest(data, k);
        data += k;
        n -= k;
      }
      tail.append(data, n);
    }
  }
};

SignedContentHasher::SignedContentHasher(uint64_t fileSize) : impl_(std::make_unique<Impl>(fileSize)) {}
SignedContentHasher::~SignedContentHasher() = default;

void SignedContentHasher::Update(const char* data, size_t size) {
  Impl& s = *impl_;
  if (size > s.size - std::min(s.pos, s.size)) s.overrun = true;
  if (s.overrun || size == 0) return;
  if (!s.decided) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(s.size, HEAD_BYTES)) - s.head.size();
    const size_t k = std::min(size, want);
    s.head.append(data, k);
    s.pos += k;
    data += k;
    size -= k;
    if (k == want) s.Decide();
  }
  if (size == 0) return;
  s.Consume(s.pos, data, size);
  s.pos += size;
}

std::shared_ptr<const SignedContentDigest> SignedContentHasher::Finish() {
  Impl& s = *impl_;
  if (s.overrun || !s.decided || s.pos != s.size || s.kind == HeadKind::None) return nullptr;
  auto digest = std::make_shared<SignedContentDigest>();
  digest->kind = s.kind;
  digest->fileSize = s.size;
  if (s.kind == HeadKind::Pe) {
    digest->pe = s.pe;
    if (FinalHex(s.ctx.get(), &digest->value).empty()) return nullptr;
    return digest;
  }
  // The trailer tells where the block starts; it lies in the kept stretch.
  const std::string_view tail = s.tail;
  if (tail.size() < APPENDED_TRAILER_SIZE || tail.substr(tail.size() - 8) != APPENDED_SIGNATURE_MAGIC) return nullptr;
  const uint64_t length = Le64(tail, tail.size() - APPENDED_TRAILER_SIZE);
  const uint64_t room = s.size - APPENDED_TRAILER_SIZE;
  if (length == 0 || length > MAX_SIGNATURE_BLOCK || length > room || room - length < s.checkpoint) return nullptr;
  digest->contentEnd = room - length;
  digest->state.reset(EVP_MD_CTX_new());
  if (!digest->state || EVP_MD_CTX_copy_ex(digest->state.get(), s.ctx.get()) != 1) return nullptr;
  EVP_DigestUpdate(digest->state.get(), tail.data(), digest->contentEnd - s.checkpoint);
  return digest;
}

std::string SignedContentDigestHex(const SignedContentDigest& digest) {
  if (digest.kind == HeadKind::Pe) {
    return HexEncode(reinterpret_cast<const unsigned char*>(digest.value.data()), digest.value.size(), HexCase::LOWER);
  }
  return digest.state ? FinalHex(digest.state.get()) : std::string();
}

TrustResult VerifyFileTrust(const std::string& path, const SignedContentDigest* digest) {
  if (digest == nullptr) return VerifyFileTrust(path);
  std::string why;
  if (std::optional<TrustResult> result = VerifyWithDigest(path, *digest, why)) return *result;
  LOG(INFO) << " signature digest computed again from the file: " << why;
  return VerifyFileTrust(path);
}

}  // namespace platform
