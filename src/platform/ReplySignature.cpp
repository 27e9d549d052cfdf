/*
 * Wraps OpenSSL's Ed25519 signing, checking and key making, with keys going in and out as PEM
 * text, plus the nonce and base64 helpers that go with signed replies. Both signing and verifying
 * pass their key through ReadKey, which turns away other key types, so the code after it can count
 * on 64-byte signatures. Failures come back as false, nullopt or an empty string, and OpenSSL's
 * per-thread error queue is cleared on many of these paths so that stale entries do not surface in
 * later calls.
 */
#include "platform/ReplySignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

#include "platform/SkinArchive.h"
#include "platform/Strings.h"

namespace platform {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The BIO points into `text`, which must outlive it.
BioPtr MemoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX))));
}

// Null when the PEM does not parse or holds another kind of key, so callers need a single null
// test for both.
KeyPtr ReadKey(const std::string& pem, bool isPrivate) {
  BioPtr bio = MemoryBio(pem);
  KeyPtr key(!bio        ? nullptr
             : isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                         : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

// Runs one of the two writers below on a memory BIO and copies the text out, since the data
// belongs to the BIO and goes with it. Empty on failure.
std::string PemOf(int (*write)(BIO*, const EVP_PKEY*), const EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get(), key) != 1) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

int WritePublic(BIO* bio, const EVP_PKEY* key) { return PEM_write_bio_PUBKEY(bio, const_cast<EVP_PKEY*>(key)); }
int WritePrivate(BIO* bio, const EVP_PKEY* key) {
  // No cipher is given, so the PEM is unencrypted and ReadKey can load it without a passphrase.
  return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace

std::vector<std::string> PackedReplyKeys() {
  std::vector<std::string> keys;
  const SkinArchive& skin = SkinArchive::Instance();
  const std::string folder = REPLY_KEY_FOLDER;
  for (const std::string& name : skin.FileNames()) {
    // The 5 stands for ".pem" and at least one character before it: the folder name has 21
    // characters, so "a.pem" in it makes 26 and passes, while a bare ".pem" makes 25 and is
    // skipped.
    if (name.rfind(folder, 0) != 0 || name.size() < folder.size() + 5 || name.compare(name.size() - 4, 4, ".pem") != 0)
      continue;
    if (auto pem = skin.ReadFile(name)) keys.push_back(std::move(*pem));
  }
  return keys;
}

bool IsEd25519PublicKey(const std::string& publicPem) { return ReadKey(publicPem, false) != nullptr; }

bool VerifyEd25519(const std::string& publicPem, std::string_view message, std::string_view signature) {
  KeyPtr key = ReadKey(publicPem, false);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!key || !ctx || signature.size() != 64) return false;
  const bool ok =
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return ok;
}

std::optional<std::string> SignEd25519(const std::string& privatePem, std::string_view message) {
  KeyPtr key = ReadKey(privatePem, true);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  std::string out(64, '\0');
  // In: the room in `out`; out: the bytes written, to which the string is then cut.
  size_t n = out.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

std::optional<std::pair<std::string, std::string>> MakeEd25519Key() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return std::nullopt;
  // Order matters to callers: the private text comes first in the pair. If either fails to
  // serialize, no half pair is returned.
  std::string priv = PemOf(WritePrivate, key.get()), pub = PemOf(WritePublic, key.get());
  if (priv.empty() || pub.empty()) return std::nullopt;
  return std::make_pair(std::move(priv), std::move(pub));
}

// An Ed25519 private key determines its public key, so writing the loaded key in public form is
// enough.
std::optional<std::string> Ed25519PublicOf(const std::string& privatePem) {
  KeyPtr key = ReadKey(privatePem, true);
  if (!key) return std::nullopt;
  std::string pub = PemOf(WritePublic, key.get());
  if (pub.empty()) return std::nullopt;
  return pub;
}

std::string NewReplyNonce() {
  unsigned char bytes[16];
  // On failure the result is empty rather than a predictable nonce, so callers have to test for
  // it.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    ERR_clear_error();
    return {};
  }
  return HexEncode(bytes, sizeof bytes, HexCase::LOWER);
}

std::string Base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 64-byte signature needs 4 * 22 + 1 = 89, and the resize then drops
  // the NUL to leave 88.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return std::nullopt;
    clean += c;
  }
  // Checked after whitespace is removed, so line breaks count neither toward the multiple of four
  // nor toward the limit of 65536 characters.
  if (clean.empty() || clean.size() % 4 != 0 || clean.size() > (1 << 16)) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the zero bytes that padding stands for: "TQ==" gives n = 3, and taking
  // off its two '=' leaves the single byte "M".
  size_t padding = 0;
  if (clean.back() == '=') ++padding;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace platform
