#pragma once
// The pieces of the code-signature check shared by its files: OpenSSL handle owners,
// result helpers, the PE layout, the sources a check reads and the steps of the check.
// Only the files of the check include this.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Signature.h"

namespace platform {
namespace signature {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

struct X509StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
struct X509StackPopFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

inline TrustResult Fail(int32_t result, int32_t lastError, std::string detail) {
  return TrustResult{result, lastError, std::move(detail)};
}
inline TrustResult NotSigned(std::string detail) {
  return Fail(TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, std::move(detail));
}
inline TrustResult Malformed(int32_t lastError, std::string detail) {
  return Fail(TRUST_E_NOSIGNATURE, lastError, std::move(detail));
}

inline uint16_t Le16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}
inline uint32_t Le32(std::string_view d, size_t at) {
  return Le16(d, at) | static_cast<uint32_t>(Le16(d, at + 2)) << 16;
}
inline uint64_t Le64(std::string_view d, size_t at) {
  return Le32(d, at) | static_cast<uint64_t>(Le32(d, at + 4)) << 32;
}

// ---- trust store (TrustStore.cpp) ---------------------------------------------------

// Upper-case hex SHA-256 of a certificate's DER.
std::string Sha256Hex(X509* cert);
// Hex digits of a fingerprint text in upper case, everything else dropped.
std::string NormalizeFingerprint(const std::string& text);
// The shared store of trusted roots (a new reference), or null.
StorePtr TrustStore();
// The distrust list of the settings store, normalised.
std::vector<std::string> DisallowedFingerprints();

// ---- the pinned publishers (PublisherPins.cpp) ----------------------------------------

// SHA-256 of a certificate's public key (DER SubjectPublicKeyInfo), upper-case hex.
std::string PublicKeyFingerprint(X509* cert);
// With publisher keys pinned, a verified chain (of `verified`) must hold one of them:
// the signer's key or the key of a CA above it. Otherwise TRUST_E_SUBJECT_NOT_TRUSTED,
// logged with the signer's name.
TrustResult CheckPinnedPublisher(X509_STORE_CTX* verified, X509* signer);

// ---- chain checks (TrustChain.cpp) ----------------------------------------------------

// The signer: key usage, disallowed list, chain to a trusted root at Clock() time.
TrustResult CheckSigner(PKCS7* p7, X509* signer);
// The signature over a content whose digest state was computed ahead (`state`: the
// signer's digest algorithm over every content byte, not finalised), then its signer.
TrustResult VerifySignedDigest(PKCS7* p7, const EVP_MD_CTX* state);
// The content read from `in` against the SignedData, then its signer.
TrustResult VerifyContentAndSigner(PKCS7* p7, BIO* in);

// ---- PE and signature-block parsers (SignatureParsers.cpp) ------------------------------

struct PeLayout {
  size_t checksumAt = 0;
  size_t securityEntryAt = 0;
  size_t sizeOfHeaders = 0;
  uint64_t certOffset = 0, certSize = 0;
  std::vector<std::pair<uint64_t, uint64_t>> sections;  // raw offset, raw size; in file order

  bool operator==(const PeLayout&) const = default;
};

enum class PeKind { NotPe, Unsigned, Signed, Malformed };

// What the first bytes of a file say about the digest its signature needs.
enum class HeadKind { Pe, Appended, None };

// Answer of a check that was given a digest it cannot use: the file is read instead.
constexpr int32_t NEEDS_FULL_READ = 1;

// A DER SignedData of at most MAX_SIGNATURE_BLOCK bytes, or null.
Pkcs7Ptr ParseSignedData(std::string_view der);
// `d` holds at least the headers; fileSize is the whole file's (the certificate table
// lies at its end).
PeKind ParsePe(std::string_view d, uint64_t fileSize, PeLayout& pe, std::string& why);
// SpcIndirectDataContent: the digest algorithm and value, and the content octets the
// signature covers.
bool ParseIndirectData(PKCS7* p7, const EVP_MD*& md, std::string& digest, std::string_view& signedContent);

}  // namespace signature

// What the hasher hands the check: the form it followed and the digest of that form.
struct SignedContentDigest {
  signature::HeadKind kind = signature::HeadKind::None;
  uint64_t fileSize = 0;
  signature::PeLayout pe;     // PE: the layout the digest follows
  std::string value;          // PE: the image digest
  uint64_t contentEnd = 0;    // appended block: where the block starts
  signature::MdCtxPtr state;  // appended block: the digest state of the bytes before it
};

namespace signature {

// ---- the file's bytes (ImageSource.cpp) ------------------------------------------------

// What the checks read: small pieces (the headers, the signature block) and long ranges
// that go through a digest piece by piece, so a file of any size costs a few MiB.
class ImageSource {
 public:
  // Longest piece Bytes hands out at once.
  static constexpr size_t PIECE = 4 << 20;

  virtual ~ImageSource() = default;
  virtual uint64_t Size() const = 0;
  // The bytes [at, at + n) for n <= PIECE, valid until the next call; nullptr when they
  // cannot be read (outside the source, or a read error).
  virtual const char* Bytes(uint64_t at, size_t n) = 0;

  // Copies [at, at + n) (n <= PIECE) into out.
  bool Read(uint64_t at, size_t n, std::string& out) {
    const char* p = Bytes(at, n);
    if (p == nullptr) return false;
    out.assign(p, n);
    return true;
  }
  // Hands [from, to) to take piece by piece; false when a read or take fails.
  template <class Take>
  bool Feed(uint64_t from, uint64_t to, Take&& take) {
    while (from < to) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, PIECE));
      const char* p = Bytes(from, n);
      if (p == nullptr || !take(p, n)) return false;
      from += n;
    }
    return true;
  }
};

class MemorySource : public ImageSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  uint64_t Size() const override { return data_.size(); }
  const char* Bytes(uint64_t at, size_t n) override {
    return at <= data_.size() && n <= data_.size() - at ? data_.data() + at : nullptr;
  }

 private:
  std::string_view data_;
};

// A regular file read with pread through one buffer of PIECE bytes. A file that

// A regular file read with pread through one buffer of PIECE bytes. A file that
// changes size while it is read (truncated or grown by another process) is an
// error, never a fault.
class FileSource : public ImageSource {
 public:
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int Error() const { return error_; }
  uint64_t Size() const override { return size_; }
  const char* Bytes(uint64_t at, size_t n) override;
  // After the checks: the file still has the size it had when opened.
  bool Unchanged();

 private:
  int fd_ = -1;
  int error_ = 0;
  uint64_t size_ = 0;
  uint64_t start_ = 0;
  std::string buffer_;
};

// A read-only BIO over a byte range of a source, of any size (memory BIOs take an int
// length); a read error ends it with an error.
struct SourceBio {
  ImageSource* source;
  uint64_t pos;
  uint64_t end;
};

// A BIO reading `span` (which must outlive it).
BioPtr OpenSource(SourceBio& span);

// ---- the checks of each form (SignatureParsers.cpp) -------------------------------------

// Verifies the SignedData over the bytes [from, to) of content and then its signer.
TrustResult VerifySignedDataFrom(PKCS7* p7, ImageSource& content, uint64_t from, uint64_t to);
// `ahead`: the image digest computed while the file arrived (SHA-256 only), used in place
// of hashing the image here.
TrustResult VerifyAuthenticodeFrom(ImageSource& d, const PeLayout& pe, const SignedContentDigest* ahead = nullptr);
// `ahead`: the digest state of the content computed while the file arrived.
TrustResult VerifyAppendedFrom(ImageSource& d, const SignedContentDigest* ahead = nullptr);
// Either form, decided on the file's first bytes.
TrustResult VerifySource(ImageSource& image);

}  // namespace signature
}  // namespace platform
