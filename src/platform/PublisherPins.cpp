/*
 * Reads the pinned publisher fingerprints from the skin archive and holds a verified signature's
 * certificate chain against them. Listed keys and computed keys are both brought to plain
 * upper-case hex, so matching is an exact string comparison. CheckPinnedPublisher reads the list
 * anew on each call and expects a store context whose verification has already run, since it
 * judges only who signed.
 */
#include "platform/PublisherPins.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>

#include "platform/Logging.h"
#include "platform/SignatureParts.h"
#include "platform/SkinArchive.h"
#include "platform/Strings.h"

namespace platform {

using namespace signature;

namespace {

std::string Shortened(const std::string& text, size_t most) {
  return text.size() <= most ? text : text.substr(0, most) + "...";
}

}  // namespace

PublisherPins ParsePublisherKeys(const std::string& text) {
  PublisherPins pins;
  std::vector<std::string>& keys = pins.keys;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::string hex;
    bool clean = true;
    for (char c : line) {
      // Hex digits are collected even from a line that turns out bad: a "SHA256:" prefix adds
      // A256, but its S and H clear the flag and the line is refused.
      if (std::isxdigit(static_cast<unsigned char>(c)))
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      else if (c != ':' && !std::isspace(static_cast<unsigned char>(c))) clean = false;
    }
    if (hex.empty() && clean) continue;
    // Set before the line is judged, so a malformed entry still turns pinning on; blank and
    // comment-only lines have already been passed over.
    pins.pinned = true;
    // A SHA-256 digest is 32 bytes, hence 64 hex digits once the colons are gone.
    if (!clean || hex.size() != 64) {
      LOG(INFO) << " publisher key \"" << Shortened(line, 80) << "\" is not a SHA-256 fingerprint, skipped";
      continue;
    }
    if (std::find(keys.begin(), keys.end(), hex) == keys.end()) keys.push_back(hex);
  }
  return pins;
}

PublisherPins PinnedPublisherKeys() {
  const auto text = SkinArchive::Instance().ReadFile(PUBLISHER_KEYS_FILE);
  return text ? ParsePublisherKeys(*text) : PublisherPins{};
}

namespace signature {

std::string PublicKeyFingerprint(X509* cert) {
  // The DER SubjectPublicKeyInfo, algorithm included (what "openssl pkey -pubin
  // -outform der" writes), not only the key bits.
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer itself, so it is released below whether or not the
  // digest worked; a failure gives n <= 0, caught before the cast to size_t.
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool ok = n > 0 && EVP_Digest(der, static_cast<size_t>(n), md, &size, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) {
    ERR_clear_error();
    return {};
  }
  // Upper case is required here: ParsePublisherKeys stores its keys that way.
  return HexEncode(md, size, HexCase::UPPER);
}

// The subject's common name, or the whole subject when it has none.
std::string SubjectName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(name, NID_commonName, cn, sizeof cn) > 0) return cn;
  char* line = X509_NAME_oneline(name, nullptr, 0);
  std::string out = line ? line : "";
  OPENSSL_free(line);
  return out;
}

TrustResult CheckPinnedPublisher(X509_STORE_CTX* verified, X509* signer) {
  const PublisherPins pinned = PinnedPublisherKeys();
  // Tests the flag and not the list: pinned with no usable key must go on and be refused below.
  if (!pinned.pinned) return Fail(0, 0, "verified");
  const std::vector<std::string>& pins = pinned.keys;
  // The chain as built and verified: the signer, its issuers, the root.
  std::unique_ptr<STACK_OF(X509), X509StackPopFree> chain(X509_STORE_CTX_get1_chain(verified));
  // One match anywhere in the chain is enough, which is how a pinned CA key covers its
  // certificates. A null chain skips the loop and ends in refusal, and the empty fingerprint of a
  // failed digest matches nothing, as stored keys have 64 digits.
  for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
    const std::string key = PublicKeyFingerprint(sk_X509_value(chain.get(), i));
    if (std::find(pins.begin(), pins.end(), key) != pins.end()) return Fail(0, 0, "verified");
  }
  const std::string who = Shortened(SubjectName(signer), 120);
  const std::string key = PublicKeyFingerprint(signer);
  LOG(INFO) << " signature refused: the signer \"" << who << "\" (key " << key << ") is not a pinned publisher";
  return Fail(TRUST_E_SUBJECT_NOT_TRUSTED, 0, "signer \"" + who + "\" is not a pinned publisher");
}

}  // namespace signature

std::string PublicKeyFingerprintOfPem(const std::string& pem) {
  // The BIO reads pem's own bytes without copying them. The length is capped because the parameter
  // is an int, and a negative one would mean "use strlen".
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(std::min<size_t>(pem.size(), INT_MAX))));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return cert ? signature::PublicKeyFingerprint(cert.get()) : std::string();
}

}  // namespace platform
