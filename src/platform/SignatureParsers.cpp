// The parsers of the two signed forms (the PE certificate table with its Authenticode
// SignedData, the appended signature block) and the check of each form.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>

#include "platform/SignatureParts.h"

namespace platform {
namespace signature {
namespace {

using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;

// Writes the raw digest bytes, not hex, so the result compares directly with the value
// ParseIndirectData extracts. On failure digest is left as it was. The ranges rely on the ordering
// ParsePe checks before it answers Signed, so do not call this with the layout of any other
// answer.
bool HashPeImageFrom(ImageSource& d, const PeLayout& pe, const EVP_MD* md, std::string& digest) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) return false;
  // Feed does nothing and succeeds when from is not below to, so empty ranges need no special
  // case.
  auto update = [&](uint64_t from, uint64_t to) {
    return d.Feed(from, to, [&](const char* p, size_t n) { return EVP_DigestUpdate(ctx.get(), p, n) == 1; });
  };
  // With the PE header at 0x80, a PE32 file has its optional header at 0x98, the checksum at 0xD8
  // and the certificate entry at 0x118. The ranges hashed are then [0, 0xD8), [0xDC, 0x118) and
  // [0x120, sizeOfHeaders). Both gaps change when a file is signed, so they cannot be part of the
  // digest.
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

// The headers of a PE file lie in its first bytes; more is never read to find them.
constexpr size_t PE_HEAD_BYTES = 1 << 20;

}  // namespace

Pkcs7Ptr ParseSignedData(std::string_view der) {
  // The size cap comes first, so the cast to long below cannot overflow.
  if (der.size() > MAX_SIGNATURE_BLOCK) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  // A failed parse leaves entries in the thread's OpenSSL error queue, where later calls could
  // mistake them for their own.
  ERR_clear_error();
  // p7->d is a union, so the type must be known to be signed before d.sign is read.
  // ParseIndirectData and VerifyAppendedFrom use d.sign->contents and count on this check.
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return nullptr;
  return p7;
}

// Works only on the bytes in d and reads no section data. The fields of pe are complete and
// checked only when the answer is Signed; the other answers may leave it partly filled. why is set
// only for Malformed.
PeKind ParsePe(std::string_view d, uint64_t fileSize, PeLayout& pe, std::string& why) {
  if (d.size() < 64 || d[0] != 'M' || d[1] != 'Z') return PeKind::NotPe;
  const uint64_t peAt = Le32(d, 0x3c);
  // The 24 bytes are the 4-byte PE signature and the 20-byte COFF header. peAt is 64 bits wide, so
  // a header offset near 4 GiB cannot wrap the sum. The literal needs its explicit length because
  // it contains zero bytes.
  if (peAt + 24 > d.size() || d.substr(peAt, 4) != std::string_view("PE\0\0", 4)) return PeKind::NotPe;
  const size_t coff = peAt + 4;
  const uint16_t sectionCount = Le16(d, coff + 2);
  const uint16_t optSize = Le16(d, coff + 16);
  const size_t opt = coff + 20;
  if (opt + optSize > d.size() || optSize < 2) return why = "optional header outside the file", PeKind::Malformed;
  const uint16_t magic = Le16(d, opt);
  size_t dirs, rvaCountAt;
  if (magic == 0x10b) {
    // The directory array starts at 96 in PE32 and at 112 in PE32+, whose address and size fields
    // are wider. The entry count is the 4 bytes just before it in both.
    dirs = opt + 96, rvaCountAt = opt + 92;
  } else if (magic == 0x20b) {
    dirs = opt + 112, rvaCountAt = opt + 108;
  } else {
    return why = "unknown optional header magic", PeKind::Malformed;
  }
  // This also keeps the checksum and header size fields, which lie below dirs, inside the optional
  // header.
  if (dirs > opt + optSize) return why = "optional header too short", PeKind::Malformed;
  pe.checksumAt = opt + 64;
  pe.sizeOfHeaders = Le32(d, opt + 60);
  const uint64_t rvaCount = Le32(d, rvaCountAt);
  // The certificate table is directory entry 4, and each entry takes 8 bytes, hence at least 5
  // entries are required below.
  pe.securityEntryAt = dirs + 4 * 8;
  if (rvaCount < 5 || pe.securityEntryAt + 8 > opt + optSize) return PeKind::Unsigned;
  // Unlike the other directories, this entry holds a file offset and not a virtual address, so it
  // needs no mapping through the sections.
  pe.certOffset = Le32(d, pe.securityEntryAt);
  pe.certSize = Le32(d, pe.securityEntryAt + 4);
  if (pe.certOffset == 0 || pe.certSize == 0) return PeKind::Unsigned;

  const uint64_t sectionTable = opt + optSize;
  if (sectionCount > 96 || sectionTable + 40ull * sectionCount > d.size()) {
    return why = "section table outside the file", PeKind::Malformed;
  }
  // The header range of the digest must cover the whole section table, otherwise the table could
  // change without changing the digest. It also has to stop before the certificate table, which is
  // not hashed.
  if (pe.sizeOfHeaders < sectionTable + 40ull * sectionCount || pe.sizeOfHeaders > pe.certOffset) {
    return why = "headers overlap the section table or the certificate table", PeKind::Malformed;
  }
  if (pe.certSize < 8 || pe.certOffset + pe.certSize > fileSize) {
    return why = "certificate table outside the file", PeKind::Malformed;
  }
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = sectionTable + 40ull * i;
    const uint64_t size = Le32(d, at + 16), offset = Le32(d, at + 20);
    // A section without raw data, such as uninitialised memory, adds nothing to the digest, so its
    // offset is not checked.
    if (size == 0) continue;
    // A section may end exactly where the certificate table starts: offset 0x400 with size 0x200
    // passes for a table at 0x600, while size 0x201 fails.
    if (offset < pe.sizeOfHeaders || offset + size > pe.certOffset) {
      return why = "section data outside the signed range", PeKind::Malformed;
    }
    pe.sections.emplace_back(offset, size);
  }
  // The section table need not be in file order, but the digest depends on the order of hashing.
  std::sort(pe.sections.begin(), pe.sections.end());
  return PeKind::Signed;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//                                       messageDigest DigestInfo }
// Returns the digest algorithm and value, and the content octets the signature covers
// (the sequence without its tag and length).
bool ParseIndirectData(PKCS7* p7, const EVP_MD*& md, std::string& digest, std::string_view& signedContent) {
  PKCS7* inner = p7->d.sign->contents;
  // The lookup comes first because OBJ_create refuses an identifier that is already registered.
  // The static makes this happen once, even with several threads.
  static const int spcIndirect = [] {
    int nid = OBJ_txt2nid("1.3.6.1.4.1.311.2.1.4");
    return nid != NID_undef ? nid : OBJ_create("1.3.6.1.4.1.311.2.1.4", "SPC_INDIRECT_DATA", "SPC_INDIRECT_DATA");
  }();
  if (!inner || OBJ_obj2nid(inner->type) != spcIndirect || !inner->d.other || inner->d.other->type != V_ASN1_SEQUENCE ||
      !inner->d.other->value.sequence) {
    return false;
  }
  // For a SEQUENCE, OpenSSL keeps the complete encoding here, tag and length included, so the
  // header has to be stepped over by hand.
  const ASN1_STRING* seq = inner->d.other->value.sequence;
  const unsigned char* p = ASN1_STRING_get0_data(seq);
  const long total = ASN1_STRING_length(seq);
  const unsigned char* end = p + total;
  long len = 0;
  int tag = 0, cls = 0;
  int rc = ASN1_get_object(&p, &len, &tag, &cls, total);
  // ASN1_get_object sets 0x80 on an error and the lowest bit for an indefinite length. Requiring
  // exactly V_ASN1_CONSTRUCTED therefore refuses indefinite lengths too.
  if ((rc & 0x80) || rc != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || p + len > end) return false;
  // This view points into memory owned by p7 and is valid only while p7 lives.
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
  // The length is not compared with that of the algorithm here; the string comparison in
  // VerifyAuthenticodeFrom fails on a different length.
  digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value.get())),
                static_cast<size_t>(ASN1_STRING_length(value.get())));
  return true;
}

TrustResult VerifySignedDataFrom(PKCS7* p7, ImageSource& content, uint64_t from, uint64_t to) {
  if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7)) != 1) {
    return Malformed(CRYPT_E_ASN1_BADTAG, "signature must have exactly one signer");
  }
  // span is declared before the BIO that reads it, so it is destroyed after it.
  SourceBio span{&content, from, to};
  BioPtr in = OpenSource(span);
  return VerifyContentAndSigner(p7, in.get());
}

// Two links are checked: the signature covers the SpcIndirectDataContent, and the digest inside
// that covers the image. Both must hold before the signer's result applies to the file.
TrustResult VerifyAuthenticodeFrom(ImageSource& d, const PeLayout& pe, const SignedContentDigest* ahead) {
  if (pe.certOffset + pe.certSize != d.Size()) {
    // The table must close the file: bytes added after it were not signed.
    return Fail(TRUST_E_BAD_DIGEST, 0, "data after the certificate table");
  }
  // WIN_CERTIFICATE: length, revision 0x0200, type 2 (PKCS#7 SignedData), then the data.
  std::string entry;
  if (!d.Read(pe.certOffset, 8, entry)) return Fail(TRUST_E_BAD_DIGEST, 0, "cannot read the certificate table");
  const uint64_t length = Le32(entry, 0);
  // The length includes its own 8-byte header, so the lower bound keeps length - 8 from wrapping.
  // An entry of 0x1508 bytes carries 0x1500 bytes of data.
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
  // A digest computed ahead is SHA-256 only. NEEDS_FULL_READ is not a trust result; the caller has
  // to check again without ahead.
  if (ahead != nullptr && EVP_MD_get_type(md) != NID_sha256) {
    return Fail(NEEDS_FULL_READ, 0, std::string("the signature's digest is ") + EVP_MD_get0_name(md));
  }
  MemorySource signedBytes(signedContent);
  TrustResult signer = VerifySignedDataFrom(p7.get(), signedBytes, 0, signedContent.size());
  // The listed results concern the certificate, so the image is still hashed. A changed image with
  // an expired signer thus reports TRUST_E_BAD_DIGEST and not CERT_E_EXPIRED.
  if (signer.result != 0 && signer.result != TRUST_E_EXPLICIT_DISTRUST && signer.result != CERT_E_UNTRUSTEDROOT &&
      signer.result != CERT_E_EXPIRED && signer.result != CERT_E_CHAINING) {
    return signer;  // a broken signature says nothing about the image
  }
  std::string actual;
  // ahead->pe is not compared with pe here, so the digest must already be known to follow this
  // layout.
  if (ahead != nullptr) actual = ahead->value;
  else if (!HashPeImageFrom(d, pe, md, actual)) return Fail(TRUST_E_BAD_DIGEST, 0, "cannot hash the image");
  if (actual != expected) return Fail(TRUST_E_BAD_DIGEST, 0, "image digest differs from the signed digest");
  // This can still be a certificate error although the image matches.
  return signer;
}

// `ahead`: the digest state of the content computed while the file arrived.
TrustResult VerifyAppendedFrom(ImageSource& d, const SignedContentDigest* ahead) {
  std::string trailer;
  // The size test must come first, or the subtraction would wrap for files shorter than the
  // trailer.
  if (d.Size() < APPENDED_TRAILER_SIZE || !d.Read(d.Size() - APPENDED_TRAILER_SIZE, APPENDED_TRAILER_SIZE, trailer) ||
      std::string_view(trailer).substr(8) != APPENDED_SIGNATURE_MAGIC) {
    return NotSigned("no signature block");
  }
  const uint64_t length = Le64(trailer, 0);
  // In a 1000-byte file with a block length of 300, room is 984, the block is [684, 984) and the
  // signed content is [0, 684).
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
  // VerifySignedDataFrom makes this check on the other path; here it must precede the access to
  // signer 0.
  if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) {
    return Malformed(CRYPT_E_ASN1_BADTAG, "signature must have exactly one signer");
  }
  const int algorithm = OBJ_obj2nid(sk_PKCS7_SIGNER_INFO_value(infos, 0)->digest_alg->algorithm);
  if (algorithm != NID_sha256) return Fail(NEEDS_FULL_READ, 0, "the signature's digest is not SHA-256");
  // The state covers exactly the bytes before contentEnd and cannot be rewound, so a block that
  // starts anywhere else needs a new pass.
  if (ahead->contentEnd != room - length) return Fail(NEEDS_FULL_READ, 0, "the block starts elsewhere");
  return VerifySignedDigest(p7.get(), ahead->state.get());
}

TrustResult VerifySource(ImageSource& image) {
  std::string head;
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(image.Size(), PE_HEAD_BYTES));
  if (!image.Read(0, headSize, head)) return Fail(TRUST_E_BAD_DIGEST, 0, "cannot read the file's first bytes");
  PeLayout pe;
  std::string why;
  // Only NotPe goes on to the appended form. A PE file without a certificate table counts as
  // unsigned even if it ends in an appended signature block.
  switch (ParsePe(head, image.Size(), pe, why)) {
    case PeKind::Signed: return VerifyAuthenticodeFrom(image, pe);
    case PeKind::Unsigned: return NotSigned("PE file without a certificate table");
    case PeKind::Malformed: return Malformed(ERROR_BAD_EXE_FORMAT, why);
    case PeKind::NotPe: break;
  }
  return VerifyAppendedFrom(image);
}

}  // namespace signature
}  // namespace platform
