#include "platform/Signature.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/CertificateStore.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/SettingsStore.h"
#include "platform/SkinArchive.h"
#include "platform/Strings.h"

namespace platform {
namespace {

// ---- small helpers ------------------------------------------------------------------

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

struct X509StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
struct X509StackPopFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

TrustResult Fail(int32_t result, int32_t lastError, std::string detail) {
  return TrustResult{result, lastError, std::move(detail)};
}
TrustResult NotSigned(std::string detail) { return Fail(TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, std::move(detail)); }
TrustResult Malformed(int32_t lastError, std::string detail) {
  return Fail(TRUST_E_NOSIGNATURE, lastError, std::move(detail));
}

uint16_t Le16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}
uint32_t Le32(std::string_view d, size_t at) { return Le16(d, at) | static_cast<uint32_t>(Le16(d, at + 2)) << 16; }
uint64_t Le64(std::string_view d, size_t at) { return Le32(d, at) | static_cast<uint64_t>(Le32(d, at + 4)) << 32; }

std::string Sha256Hex(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!X509_digest(cert, EVP_sha256(), md, &n)) return {};
  return HexEncode(md, n, HexCase::UPPER);
}

std::string NormalizeFingerprint(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// ---- trust store ----------------------------------------------------------------------

// Adds every certificate of a PEM text to the store.
void AddPemCertificates(X509_STORE* store, const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(std::min<size_t>(pem.size(), INT_MAX))));
  while (bio) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    X509_STORE_add_cert(store, cert.get());
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
}

// The roots packed with the program: the PEM texts under the trust folder.
std::vector<std::string> SkinTrustAnchors() {
  std::vector<std::string> pems;
  const SkinArchive& skin = SkinArchive::Instance();
  for (const std::string& name : skin.FileNames()) {
    if (name.rfind(TRUST_ANCHOR_FOLDER, 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".pem") != 0)
      continue;
    if (auto pem = skin.ReadFile(name)) pems.push_back(std::move(*pem));
  }
  return pems;
}

// Roots come from the system store and from the skin archive inside the program the
// user ran; never from a file that the user's other processes can write.
StorePtr BuildTrustStore(const castore::Store& system, const std::vector<std::string>& anchors) {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  // The system's roots from wherever this distribution keeps them; none found leaves
  // only the roots packed with the program.
  if (!system.file.empty() && X509_STORE_load_file(store.get(), system.file.c_str()) != 1)
    LOG(INFO) << "Cannot read the certificate store " << system.file;
  if (!system.dir.empty() && X509_STORE_load_path(store.get(), system.dir.c_str()) != 1)
    LOG(INFO) << "Cannot read the certificate folder " << system.dir;
  ERR_clear_error();
  for (const std::string& pem : anchors) AddPemCertificates(store.get(), pem);
  return store;
}

// What a built store came from: the system bundle and folder as they are on disk now
// and the packed roots. Another value means the store must be built again.
std::string TrustStoreSource(const castore::Store& system, const std::vector<std::string>& anchors) {
  std::string key = system.file + '\n' + system.dir + '\n';
  for (const std::string& path : {system.file, system.dir}) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
      key += "-\n";
      continue;
    }
    key += std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' + std::to_string(info.st_size) + ':' +
           std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + '\n';
  }
  for (const std::string& pem : anchors) key += std::to_string(pem.size()) + ':' + pem;
  return key;
}

// Parsing the system bundle takes tens of milliseconds, so the store is built once
// (ahead of the check, by WarmTrustStore) and shared while its sources are unchanged.
// X509_STORE locks itself: contexts on several threads may use one store. The cache
// is never freed: at exit the library may be cleaned up before it.
StorePtr TrustStore() {
  struct Cache {
    std::mutex mutex;
    StorePtr store;
    std::string source;
  };
  static Cache* const cache = new Cache;
  const castore::Store& system = platform::SystemCertificateStore();
  const std::vector<std::string> anchors = SkinTrustAnchors();
  const std::string source = TrustStoreSource(system, anchors);
  // Held while building: a check that comes during the warm-up waits for its store.
  std::lock_guard lock(cache->mutex);
  if (!cache->store || source != cache->source) {
    cache->store = BuildTrustStore(system, anchors);
    cache->source = source;
  }
  if (!cache->store || X509_STORE_up_ref(cache->store.get()) != 1) return nullptr;
  return StorePtr(cache->store.get());
}

std::vector<std::string> DisallowedFingerprints() {
  std::vector<std::string> out;
  if (auto list = SettingsStore::ReadMultiString(Hive::LocalMachine, TRUST_SETTINGS_KEY, TRUST_DISALLOWED_VALUE)) {
    for (const auto& item : *list) {
      std::string f = NormalizeFingerprint(item);
      if (!f.empty()) out.push_back(f);
    }
  }
  return out;
}

int32_t MapChainError(int err) {
  switch (err) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return static_cast<int32_t>(0x80096004);  // TRUST_E_CERT_SIGNATURE
    default: return CERT_E_CHAINING;
  }
}

// Checks the signer: key usage, disallowed list, chain to a trusted root at Clock() time.
TrustResult CheckSigner(PKCS7* p7, X509* signer) {
  const uint32_t flags = X509_get_extension_flags(signer);
  if ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN)) {
    return Fail(CERT_E_WRONG_USAGE, 0, "signer certificate is not for code signing");
  }
  if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE)) {
    return Fail(CERT_E_WRONG_USAGE, 0, "signer key is not for digital signatures");
  }

  StorePtr store = TrustStore();
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx || !X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7->d.sign->cert)) {
    return Fail(CERT_E_CHAINING, 0, "cannot set up chain verification");
  }
  const time_t now = std::chrono::system_clock::to_time_t(Clock().Now());
  X509_STORE_CTX_set_time(ctx.get(), 0, now);
  const int ok = X509_verify_cert(ctx.get());
  const int err = X509_STORE_CTX_get_error(ctx.get());

  // Distrust wins over every other outcome: look at the signer and whatever chain was built.
  std::vector<std::string> disallowed = DisallowedFingerprints();
  if (!disallowed.empty()) {
    std::vector<X509*> seen{signer};
    std::unique_ptr<STACK_OF(X509), X509StackPopFree> chain(X509_STORE_CTX_get1_chain(ctx.get()));
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) seen.push_back(sk_X509_value(chain.get(), i));
    for (X509* cert : seen) {
      if (std::find(disallowed.begin(), disallowed.end(), Sha256Hex(cert)) != disallowed.end()) {
        return Fail(TRUST_E_EXPLICIT_DISTRUST, 0, "certificate " + Sha256Hex(cert) + " is disallowed");
      }
    }
  }
  if (ok != 1) { return Fail(MapChainError(err), 0, std::string("chain: ") + X509_verify_cert_error_string(err)); }
  return Fail(0, 0, "verified");
}

// The signature over a content whose digest state was computed ahead (`state`: the
// signer's digest algorithm over every content byte, not finalised).
TrustResult VerifySignedDigest(PKCS7* p7, const EVP_MD_CTX* state) {
  std::unique_ptr<STACK_OF(X509), X509StackFree> signers(PKCS7_get0_signers(p7, nullptr, 0));
  ERR_clear_error();
  if (!signers || sk_X509_num(signers.get()) != 1) {
    return Fail(static_cast<int32_t>(0x80096002), 0, "signer certificate missing");
  }
  X509* signer = sk_X509_value(signers.get(), 0);
  // The same check the verification above makes over the content read through a
  // digest filter: here the filter holds the digest state already.
  BioPtr digestBio(BIO_new(BIO_f_md()));
  EVP_MD_CTX* filterState = nullptr;
  if (!digestBio || BIO_get_md_ctx(digestBio.get(), &filterState) != 1 || filterState == nullptr ||
      EVP_MD_CTX_copy_ex(filterState, state) != 1) {
    return Fail(TRUST_E_BAD_DIGEST, 0, "cannot hash the signed content");
  }
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  const int ok = PKCS7_signatureVerify(digestBio.get(), p7, info, signer);
  ERR_clear_error();
  if (ok != 1) return Fail(TRUST_E_BAD_DIGEST, 0, "signature does not match the signed content");
  return CheckSigner(p7, signer);
}

// Checks the content read from `in` against the SignedData, then its signer.
TrustResult VerifyContentAndSigner(PKCS7* p7, BIO* in) {
  ERR_clear_error();
  // The signer's certificate and the content digest only; the chain is checked below
  // with our own store and time.
  if (in == nullptr || PKCS7_verify(p7, nullptr, nullptr, in, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_LIB(e) == ERR_LIB_PKCS7 && ERR_GET_REASON(e) == PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND) {
      return Fail(static_cast<int32_t>(0x80096002), 0, "signer certificate missing");  // TRUST_E_NO_SIGNER_CERT
    }
    return Fail(TRUST_E_BAD_DIGEST, 0, "signature does not match the signed content");
  }
  std::unique_ptr<STACK_OF(X509), X509StackFree> signers(PKCS7_get0_signers(p7, nullptr, 0));
  ERR_clear_error();
  if (!signers || sk_X509_num(signers.get()) != 1) {
    return Fail(static_cast<int32_t>(0x80096002), 0, "signer certificate missing");
  }
  return CheckSigner(p7, sk_X509_value(signers.get(), 0));
}

Pkcs7Ptr ParseSignedData(std::string_view der) {
  if (der.size() > MAX_SIGNATURE_BLOCK) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return nullptr;
  return p7;
}

// ---- Authenticode -----------------------------------------------------------------------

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

}  // namespace

struct SignedContentDigest {
  HeadKind kind = HeadKind::None;
  uint64_t fileSize = 0;
  PeLayout pe;              // PE: the layout the digest follows
  std::string value;        // PE: the image digest
  uint64_t contentEnd = 0;  // appended block: where the block starts
  MdCtxPtr state;           // appended block: the digest state of the bytes before it
};

namespace {

// `d` holds at least the headers; fileSize is the whole file's (the certificate table
// lies at its end).
PeKind ParsePe(std::string_view d, uint64_t fileSize, PeLayout& pe, std::string& why) {
  if (d.size() < 64 || d[0] != 'M' || d[1] != 'Z') return PeKind::NotPe;
  const uint64_t peAt = Le32(d, 0x3c);
  if (peAt + 24 > d.size() || d.substr(peAt, 4) != std::string_view("PE\0\0", 4)) return PeKind::NotPe;
  const size_t coff = peAt + 4;
  const uint16_t sectionCount = Le16(d, coff + 2);
  const uint16_t optSize = Le16(d, coff + 16);
  const size_t opt = coff + 20;
  if (opt + optSize > d.size() || optSize < 2) return why = "optional header outside the file", PeKind::Malformed;
  const uint16_t magic = Le16(d, opt);
  size_t dirs, rvaCountAt;
  if (magic == 0x10b) {
    dirs = opt + 96, rvaCountAt = opt + 92;
  } else if (magic == 0x20b) {
    dirs = opt + 112, rvaCountAt = opt + 108;
  } else {
    return why = "unknown optional header magic", PeKind::Malformed;
  }
  if (dirs > opt + optSize) return why = "optional header too short", PeKind::Malformed;
  pe.checksumAt = opt + 64;
  pe.sizeOfHeaders = Le32(d, opt + 60);
  const uint64_t rvaCount = Le32(d, rvaCountAt);
  pe.securityEntryAt = dirs + 4 * 8;
  if (rvaCount < 5 || pe.securityEntryAt + 8 > opt + optSize) return PeKind::Unsigned;
  pe.certOffset = Le32(d, pe.securityEntryAt);
  pe.certSize = Le32(d, pe.securityEntryAt + 4);
  if (pe.certOffset == 0 || pe.certSize == 0) return PeKind::Unsigned;

  const uint64_t sectionTable = opt + optSize;
  if (sectionCount > 96 || sectionTable + 40ull * sectionCount > d.size()) {
    return why = "section table outside the file", PeKind::Malformed;
  }
  if (pe.sizeOfHeaders < sectionTable + 40ull * sectionCount || pe.sizeOfHeaders > pe.certOffset) {
    return why = "headers overlap the section table or the certificate table", PeKind::Malformed;
  }
  if (pe.certSize < 8 || pe.certOffset + pe.certSize > fileSize) {
    return why = "certificate table outside the file", PeKind::Malformed;
  }
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = sectionTable + 40ull * i;
    const uint64_t size = Le32(d, at + 16), offset = Le32(d, at + 20);
    if (size == 0) continue;
    if (offset < pe.sizeOfHeaders || offset + size > pe.certOffset) {
      return why = "section data outside the signed range", PeKind::Malformed;
    }
    pe.sections.emplace_back(offset, size);
  }
  std::sort(pe.sections.begin(), pe.sections.end());
  return PeKind::Signed;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//                                       messageDigest DigestInfo }
// Returns the digest algorithm and value, and the content octets the signature covers
// (the sequence without its tag and length).
bool ParseIndirectData(PKCS7* p7, const EVP_MD*& md, std::string& digest, std::string_view& signedContent) {
  PKCS7* inner = p7->d.sign->contents;
  static const int spcIndirect = [] {
    int nid = OBJ_txt2nid("1.3.6.1.4.1.311.2.1.4");
    return nid != NID_undef ? nid : OBJ_create("1.3.6.1.4.1.311.2.1.4", "SPC_INDIRECT_DATA", "SPC_INDIRECT_DATA");
  }();
  if (!inner || OBJ_obj2nid(inner->type) != spcIndirect || !inner->d.other || inner->d.other->type != V_ASN1_SEQUENCE ||
      !inner->d.other->value.sequence) {
    return false;
  }
  const ASN1_STRING* seq = inner->d.other->value.sequence;
  const unsigned char* p = ASN1_STRING_get0_data(seq);
  const long total = ASN1_STRING_length(seq);
  const unsigned char* end = p + total;
  long len = 0;
  int tag = 0, cls = 0;
  int rc = ASN1_get_object(&p, &len, &tag, &cls, total);
  if ((rc & 0x80) || rc != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || p + len > end) return false;
  signedContent = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
  end = p + len;
  // skip data
  rc = ASN1_get_object(&p, &len, &tag, &cls, end - p);
  if ((rc & 0x80) || rc != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || p + len > end) return false;
  p += len;
  // messageDigest
  rc = ASN1_get_object(&p, &len, &tag, &cls, end - p);
  if ((rc & 0x80) || rc != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || p + len > end) return false;
  const unsigned char* digestEnd = p + len;
  AlgorPtr alg(d2i_X509_ALGOR(nullptr, &p, digestEnd - p));
  if (!alg || p > digestEnd) return false;
  OctetPtr value(d2i_ASN1_OCTET_STRING(nullptr, &p, digestEnd - p));
  if (!value || p > digestEnd) return false;
  switch (OBJ_obj2nid(alg->algorithm)) {
    case NID_sha1: md = EVP_sha1(); break;
    case NID_sha256: md = EVP_sha256(); break;
    case NID_sha384: md = EVP_sha384(); break;
    case NID_sha512: md = EVP_sha512(); break;
    default: return false;  // MD5 and unknown algorithms are not accepted
  }
  digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value.get())),
                static_cast<size_t>(ASN1_STRING_length(value.get())));
  return true;
}

// ---- the file's bytes -------------------------------------------------------------------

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
// changes size while it is read (truncated or grown by another process) is an
// error, never a fault.
class FileSource : public ImageSource {
 public:
  explicit FileSource(const std::string& path) {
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
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int Error() const { return error_; }
  uint64_t Size() const override { return size_; }
  const char* Bytes(uint64_t at, size_t n) override {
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
  // After the checks: the file still has the size it had when opened.
  bool Unchanged() {
    struct stat st {};
    if (error_ == 0 && (fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != size_)) error_ = EIO;
    return error_ == 0;
  }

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

BioPtr OpenSource(SourceBio& span) {
  BioPtr bio(BIO_new(SourceBioMethod()));
  if (bio) BIO_set_data(bio.get(), &span);
  return bio;
}

// Verifies the SignedData over the bytes [from, to) of content and then its signer.
TrustResult VerifySignedDataFrom(PKCS7* p7, ImageSource& content, uint64_t from, uint64_t to) {
  if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7)) != 1) {
    return Malformed(CRYPT_E_ASN1_BADTAG, "signature must have exactly one signer");
  }
  SourceBio span{&content, from, to};
  BioPtr in = OpenSource(span);
  return VerifyContentAndSigner(p7, in.get());
}

bool HashPeImageFrom(ImageSource& d, const PeLayout& pe, const EVP_MD* md, std::string& digest) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) return false;
  auto update = [&](uint64_t from, uint64_t to) {
    return d.Feed(from, to, [&](const char* p, size_t n) { return EVP_DigestUpdate(ctx.get(), p, n) == 1; });
  };
  bool ok = update(0, pe.checksumAt) && update(pe.checksumAt + 4, pe.securityEntryAt) &&
            update(pe.securityEntryAt + 8, pe.sizeOfHeaders);
  uint64_t end = pe.sizeOfHeaders;
  for (const auto& [offset, size] : pe.sections) {
    ok = ok && update(offset, offset + size);
    end = std::max(end, offset + size);
  }
  ok = ok && update(end, pe.certOffset);  // data after the last section, before the table
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!ok || !EVP_DigestFinal_ex(ctx.get(), out, &n)) return false;
  digest.assign(reinterpret_cast<char*>(out), n);
  return true;
}

// `ahead`: the image digest computed while the file arrived (SHA-256 only), used in place
// of hashing the image here.
TrustResult VerifyAuthenticodeFrom(ImageSource& d, const PeLayout& pe, const SignedContentDigest* ahead = nullptr) {
  if (pe.certOffset + pe.certSize != d.Size()) {
    // The table must close the file: bytes added after it were not signed.
    return Fail(TRUST_E_BAD_DIGEST, 0, "data after the certificate table");
  }
  // WIN_CERTIFICATE: length, revision 0x0200, type 2 (PKCS#7 SignedData), then the data.
  std::string entry;
  if (!d.Read(pe.certOffset, 8, entry)) return Fail(TRUST_E_BAD_DIGEST, 0, "cannot read the certificate table");
  const uint64_t length = Le32(entry, 0);
  if (length < 8 || length > pe.certSize) return Malformed(ERROR_BAD_EXE_FORMAT, "certificate entry length");
  if (Le16(entry, 4) != 0x0200 || Le16(entry, 6) != 0x0002) {
    return NotSigned("certificate entry is not an Authenticode signature");
  }
  std::string block;
  Pkcs7Ptr p7;
  if (length - 8 <= MAX_SIGNATURE_BLOCK && d.Read(pe.certOffset + 8, length - 8, block)) p7 = ParseSignedData(block);
  if (!p7) return Malformed(CRYPT_E_ASN1_BADTAG, "certificate entry holds no SignedData");
  const EVP_MD* md = nullptr;
  std::string expected;
  std::string_view signedContent;
  if (!ParseIndirectData(p7.get(), md, expected, signedContent)) {
    return Malformed(CRYPT_E_ASN1_BADTAG, "SignedData holds no usable SpcIndirectDataContent");
  }
  if (ahead != nullptr && EVP_MD_get_type(md) != NID_sha256) {
    return Fail(NEEDS_FULL_READ, 0, std::string("the signature's digest is ") + EVP_MD_get0_name(md));
  }
  MemorySource signedBytes(signedContent);
  TrustResult signer = VerifySignedDataFrom(p7.get(), signedBytes, 0, signedContent.size());
  if (signer.result != 0 && signer.result != TRUST_E_EXPLICIT_DISTRUST && signer.result != CERT_E_UNTRUSTEDROOT &&
      signer.result != CERT_E_EXPIRED && signer.result != CERT_E_CHAINING) {
    return signer;  // a broken signature says nothing about the image
  }
  std::string actual;
  if (ahead != nullptr) actual = ahead->value;
  else if (!HashPeImageFrom(d, pe, md, actual)) return Fail(TRUST_E_BAD_DIGEST, 0, "cannot hash the image");
  if (actual != expected) return Fail(TRUST_E_BAD_DIGEST, 0, "image digest differs from the signed digest");
  return signer;
}

// `ahead`: the digest state of the content computed while the file arrived.
TrustResult VerifyAppendedFrom(ImageSource& d, const SignedContentDigest* ahead = nullptr) {
  std::string trailer;
  if (d.Size() < APPENDED_TRAILER_SIZE || !d.Read(d.Size() - APPENDED_TRAILER_SIZE, APPENDED_TRAILER_SIZE, trailer) ||
      std::string_view(trailer).substr(8) != APPENDED_SIGNATURE_MAGIC) {
    return NotSigned("no signature block");
  }
  const uint64_t length = Le64(trailer, 0);
  const uint64_t room = d.Size() - APPENDED_TRAILER_SIZE;
  if (length == 0 || length > MAX_SIGNATURE_BLOCK || length > room) {
    return Malformed(CRYPT_E_ASN1_BADTAG, "signature block length " + std::to_string(length) + " is impossible");
  }
  std::string block;
  Pkcs7Ptr p7;
  if (d.Read(room - length, static_cast<size_t>(length), block)) p7 = ParseSignedData(block);
  if (!p7 || !PKCS7_get_detached(p7.get()) || OBJ_obj2nid(p7->d.sign->contents->type) != NID_pkcs7_data) {
    return Malformed(CRYPT_E_ASN1_BADTAG, "signature block is not a detached SignedData");
  }
  if (ahead == nullptr) return VerifySignedDataFrom(p7.get(), d, 0, room - length);
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) {
    return Malformed(CRYPT_E_ASN1_BADTAG, "signature must have exactly one signer");
  }
  const int algorithm = OBJ_obj2nid(sk_PKCS7_SIGNER_INFO_value(infos, 0)->digest_alg->algorithm);
  if (algorithm != NID_sha256) return Fail(NEEDS_FULL_READ, 0, "the signature's digest is not SHA-256");
  if (ahead->contentEnd != room - length) return Fail(NEEDS_FULL_READ, 0, "the block starts elsewhere");
  return VerifySignedDigest(p7.get(), ahead->state.get());
}

// The headers of a PE file lie in its first bytes; more is never read to find them.
constexpr size_t PE_HEAD_BYTES = 1 << 20;

TrustResult VerifySource(ImageSource& image) {
  std::string head;
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(image.Size(), PE_HEAD_BYTES));
  if (!image.Read(0, headSize, head)) return Fail(TRUST_E_BAD_DIGEST, 0, "cannot read the file's first bytes");
  PeLayout pe;
  std::string why;
  switch (ParsePe(head, image.Size(), pe, why)) {
    case PeKind::Signed: return VerifyAuthenticodeFrom(image, pe);
    case PeKind::Unsigned: return NotSigned("PE file without a certificate table");
    case PeKind::Malformed: return Malformed(ERROR_BAD_EXE_FORMAT, why);
    case PeKind::NotPe: break;
  }
  return VerifyAppendedFrom(image);
}

}  // namespace

TrustResult VerifyImageTrust(std::string_view image) {
  MemorySource source(image);
  return VerifySource(source);
}

void WarmTrustStore() { TrustStore(); }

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

// ---- digests computed ahead ------------------------------------------------------------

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
