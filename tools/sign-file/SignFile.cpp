/*
 * Signs a file by appending a detached CMS signature and a fixed-size trailer. Sign loads the
 * whole input into memory, uses ContentLength to cut off an earlier block, and signs what remains.
 * It then writes content, signature and trailer to a temporary file that is renamed onto the
 * output. Failures come back as text, with OpenSslError adding the library's own reason.
 */
#include "SignFile.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace signfile {
namespace {

constexpr char MAGIC[] = "SETUPSG1";
// Eight length bytes plus the eight characters of MAGIC, without its terminating NUL.
constexpr size_t TRAILER = 16;
constexpr uint64_t MAX_BLOCK = 1 << 20;

std::string OpenSslError(const std::string& what) {
  char buffer[256] = "";
  ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
  // Drops the remaining queued errors so they cannot turn up in a later message.
  ERR_clear_error();
  return what + ": " + buffer;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Length of the content before an existing signature block (the whole file when none).
size_t ContentLength(const std::string& data) {
  // The size test comes first because data.size() - 8 would wrap around on a shorter file.
  if (data.size() < TRAILER || data.compare(data.size() - 8, 8, MAGIC) != 0) return data.size();
  uint64_t length = 0;
  // Reads from the most significant byte down: stored bytes 34 12 followed by six zeros give
  // 0x1234. The cast stops bytes above 0x7F from sign-extending.
  for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(data[data.size() - TRAILER + i]);
  // An implausible length means the file counts as unsigned and stays whole. The last bound also
  // keeps the subtraction below from wrapping: 1000 bytes with length 300 leave 684.
  if (length == 0 || length > MAX_BLOCK || length > data.size() - TRAILER) return data.size();
  return data.size() - TRAILER - length;
}

}  // namespace

std::string Sign(const SignRequest& request) {
  std::string data;
  if (!ReadFile(request.input, data)) return "cannot read " + request.input;
  data.resize(ContentLength(data));

  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_file(request.certPem.c_str(), "r"), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
  if (!cert) return OpenSslError("cannot read certificate " + request.certPem);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_file(request.keyPem.c_str(), "r"), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return OpenSslError("cannot read key " + request.keyPem);

  // The stack owns its certificates, so this frees them along with it.
  auto freeStack = [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); };
  std::unique_ptr<STACK_OF(X509), decltype(freeStack)> chain(sk_X509_new_null(), freeStack);
  if (!request.chainPem.empty()) {
    std::unique_ptr<BIO, decltype(&BIO_free)> chainBio(BIO_new_file(request.chainPem.c_str(), "r"), BIO_free);
    if (!chainBio) return "cannot read " + request.chainPem;
    while (X509* extra = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr)) sk_X509_push(chain.get(), extra);
    // The read loop ends on a failed read, which leaves an error queued even at a normal end of
    // file.
    ERR_clear_error();
  }

  // BIO_new_mem_buf takes an int length and reads data in place, so data must stay unchanged until
  // signing is done.
  if (data.size() > INT32_MAX) return "file too large";
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
  // CMS_BINARY prevents line-ending conversion, so the digest covers the exact bytes.
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(cert.get(), key.get(), chain.get(), in.get(), CMS_DETACHED | CMS_BINARY), CMS_ContentInfo_free);
  if (!cms) return OpenSslError("signing failed");
  // Starting from null makes OpenSSL allocate the buffer, hence OPENSSL_free below.
  unsigned char* der = nullptr;
  int derLength = i2d_CMS_ContentInfo(cms.get(), &der);
  if (derLength <= 0) return OpenSslError("cannot encode the signature");
  std::string block(reinterpret_cast<char*>(der), static_cast<size_t>(derLength));
  OPENSSL_free(der);

  std::string trailer(8, '\0');
  for (int i = 0; i < 8; ++i) trailer[i] = static_cast<char>(static_cast<uint64_t>(block.size()) >> (8 * i));
  trailer += MAGIC;

  // Written beside the target and renamed over it, so a failed run leaves no half file.
  const std::string temp = request.output + ".signing";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << data << block << trailer;
    if (!out.flush()) {
      std::remove(temp.c_str());
      return "cannot write " + temp;
    }
  }
  // Carries over the input's permissions before the rename, so a signed executable stays
  // executable.
  std::error_code ec;
  auto mode = std::filesystem::status(request.input, ec).permissions();
  if (!ec) std::filesystem::permissions(temp, mode, ec);
  std::filesystem::rename(temp, request.output, ec);
  if (ec) {
    std::remove(temp.c_str());
    return "cannot write " + request.output + ": " + ec.message();
  }
  return {};
}

}  // namespace signfile
