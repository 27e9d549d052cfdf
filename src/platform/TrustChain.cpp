// The chain checks: the signer's usages, distrust, the chain to a trusted root, and the
// SignedData's signature over its content.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/SignatureParts.h"

namespace platform {
namespace signature {
namespace {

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

}  // namespace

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
  return CheckPinnedPublisher(ctx.get(), signer);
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

}  // namespace signature
}  // namespace platform
