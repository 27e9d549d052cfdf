#pragma once
// Code-signature verification with OpenSSL, answering with the result codes of the
// Windows trust provider so that callers map them to messages the usual way.
//
//   PE files: Authenticode. The image digest skips the checksum field and the
//   certificate-table entry, hashes the headers, the sections in file order and the
//   data after them up to the certificate table; the PKCS#7 SignedData in the table
//   carries an SpcIndirectDataContent with the expected digest.
//   Other files: an appended signature block: a detached CMS SignedData (DER) over
//   every byte before it, then a 16-byte trailer: the block length (8 bytes, little
//   endian) and the magic "SETUPSG1".
//
// The signer must have the code-signing key usage (when it lists usages) and chain to
// a trusted root: the system CA store plus the PEM certificates of the skin archive's
// configure/trust/*.pem (inside the program the user ran; the settings store, which
// any process of the user can write, never adds a root). Certificates whose SHA-256
// fingerprint (hex, any case) is listed in the multi-string value "Disallowed" of the
// setting HKLM "SOFTWARE\Quillmarch\Setup\Trust" are explicitly distrusted.
// Certificate times are checked against platform::Clock(). No revocation check.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Result codes (HRESULTs of the trust provider) as signed 32-bit numbers.
inline constexpr int32_t TRUST_E_NOSIGNATURE = static_cast<int32_t>(0x800B0100);
inline constexpr int32_t TRUST_E_PROVIDER_UNKNOWN = static_cast<int32_t>(0x800B0001);
inline constexpr int32_t TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<int32_t>(0x800B0003);
inline constexpr int32_t TRUST_E_SUBJECT_NOT_TRUSTED = static_cast<int32_t>(0x800B0004);
inline constexpr int32_t TRUST_E_EXPLICIT_DISTRUST = static_cast<int32_t>(0x800B0111);
inline constexpr int32_t TRUST_E_BAD_DIGEST = static_cast<int32_t>(0x80096010);
inline constexpr int32_t CERT_E_EXPIRED = static_cast<int32_t>(0x800B0101);
inline constexpr int32_t CERT_E_UNTRUSTEDROOT = static_cast<int32_t>(0x800B0109);
inline constexpr int32_t CERT_E_CHAINING = static_cast<int32_t>(0x800B010A);
inline constexpr int32_t CERT_E_WRONG_USAGE = static_cast<int32_t>(0x800B0110);
inline constexpr int32_t CRYPT_E_SECURITY_SETTINGS = static_cast<int32_t>(0x80092026);
inline constexpr int32_t CRYPT_E_ASN1_BADTAG = static_cast<int32_t>(0x8009310B);
inline constexpr int32_t CRYPT_E_FILE_ERROR = static_cast<int32_t>(0x80092003);
inline constexpr int32_t ERROR_BAD_EXE_FORMAT = 193;

struct TrustResult {
  int32_t result = TRUST_E_NOSIGNATURE;  // 0 when verified
  int32_t lastError = 0;                 // the "last error" that accompanies TRUST_E_NOSIGNATURE
  std::string detail;                    // a short reason for the log
};

// Verifies the file at `path`, read in pieces of a few MiB whatever its size (a missing
// or unreadable file, or one that changes size while it is read, gives 0x80070000 | the
// system error).
TrustResult VerifyFileTrust(const std::string& path);
// Verifies a file image held in memory.
TrustResult VerifyImageTrust(std::string_view image);

// The signature trailer of appended signature blocks.
inline constexpr std::string_view APPENDED_SIGNATURE_MAGIC = "SETUPSG1";
inline constexpr size_t APPENDED_TRAILER_SIZE = 16;
// Largest signature block accepted (a certificate chain and a signature fit easily).
inline constexpr uint64_t MAX_SIGNATURE_BLOCK = 1 << 20;

// ---- Digests computed while the file is written ------------------------------------
//
// What the check needs of a file's bytes, computed in one pass over them in order (the
// download's hashing thread feeds it while the file arrives): for a PE file the
// Authenticode image digest, for any other file the digest state of the bytes before
// an appended signature block. Both in SHA-256, the algorithm releases are signed
// with. Where the block starts is known only from the trailer, so the last stretch
// that can hold a block is kept (at most MAX_SIGNATURE_BLOCK and the trailer) and
// hashed at the end.
struct SignedContentDigest;

class SignedContentHasher {
 public:
  explicit SignedContentHasher(uint64_t fileSize);
  ~SignedContentHasher();
  SignedContentHasher(const SignedContentHasher&) = delete;
  SignedContentHasher& operator=(const SignedContentHasher&) = delete;

  // The file's next bytes, in order from its first.
  void Update(const char* data, size_t size);
  // After the last byte: the digest, or null when the file's form leaves nothing to
  // compute ahead (unsigned or malformed PE, headers past the first bytes, no block).
  std::shared_ptr<const SignedContentDigest> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hex of the digest (of the bytes before the block, for appended blocks).
std::string SignedContentDigestHex(const SignedContentDigest& digest);

// Verifies with a digest computed ahead: only the file's first bytes and its signature
// are read. A digest that does not fit the file as it is now (another size or layout,
// a signature in another algorithm) is not used: the file is then checked as above and
// a log line says why.
TrustResult VerifyFileTrust(const std::string& path, const SignedContentDigest* digest);

// Builds the trusted roots ahead of a check (the system bundle takes tens of
// milliseconds to read); the checks reuse them while their sources are unchanged.
void WarmTrustStore();

// Trusted roots in the skin archive: every "<folder><name>.pem".
inline constexpr const char* TRUST_ANCHOR_FOLDER = "configure/trust/";
// The distrust list of the settings store (it can only refuse, never trust).
inline constexpr const char* TRUST_SETTINGS_KEY = "SOFTWARE\\Quillmarch\\Setup\\Trust";
inline constexpr const char* TRUST_DISALLOWED_VALUE = "Disallowed";

}  // namespace platform
