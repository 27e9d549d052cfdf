/*
 * Builds throwaway certificates and a small PE image, and moves bytes to and from disk. MakeCert
 * creates a P-256 key, fills in a certificate and signs it with that key or with one read back
 * from an issuer's files. The CertFiles it returns can be the issuer of a later call, so a chain
 * is made from the root down. AddExtension and ToPem do its OpenSSL work, while Put16 and Put32
 * write the header fields of MinimalPe. The serial counter is the only state kept between calls.
 */
#include "TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/Strings.h"

namespace services_test {
namespace {

// The context names the certificate and its issuer. The value "hash" takes the public key from
// there, so MakeCert sets the key before it adds extensions.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad extension");
  // X509_add_ext appends a copy (-1 means at the end), so the extension made here still has to be
  // freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string ToPem(auto write, auto* object) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get(), object);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // BIO_get_mem_data points into the BIO's own memory, so the string must be built before the BIO
  // is freed on return.
  return std::string(data, static_cast<size_t>(n));
}

// Low byte first, whatever the host's byte order: 0x14c is stored as 4C 01. Both bytes must
// already lie inside the string, as it is not grown.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, static_cast<uint16_t>(v));
  Put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

CertFiles MakeCert(const std::filesystem::path& folder, const std::string& fileStem, const CertOptions& options,
                   const CertFiles* issuer) {
  EVP_PKEY* key = EVP_EC_gen("P-256");  // quick to make, unlike RSA
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means version 3, the one that may carry extensions.
  X509_set_version(cert, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Offsets are seconds from now: the default -1 day gives -86400, a certificate valid since
  // yesterday. A negative notAfterDays makes one that has already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert), options.notBeforeDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), options.notAfterDays * 86400L);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1, -1, 0);

  // Without an issuer the certificate stands in as its own, so the code below serves both cases.
  X509* issuerCert = cert;
  EVP_PKEY* issuerKey = key;
  if (issuer) {
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_file(issuer->cert.c_str(), "r"), BIO_free);
    issuerCert = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr);
    std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_file(issuer->key.c_str(), "r"), BIO_free);
    issuerKey = PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr);
  }
  // Must follow the setting of the subject: when self-signed, the name copied here is the one just
  // filled in.
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
  if (options.ca) {
    AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert, issuerCert, NID_ext_key_usage, options.codeSigning ? "codeSigning" : "serverAuth");
  }
  // The signature covers the fields and extensions, so nothing in the certificate may change after
  // this.
  if (!X509_sign(cert, issuerKey, EVP_sha256())) throw std::runtime_error("cannot sign certificate");

  CertFiles files;
  files.cert = folder / (fileStem + ".pem");
  files.key = folder / (fileStem + ".key");
  files.certPem = ToPem(PEM_write_bio_X509, cert);
  WriteBytes(files.cert, files.certPem);
  WriteBytes(
      files.key,
      ToPem([](BIO* b, EVP_PKEY* k) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); },
            key));
  // Only certificates and keys read from files are freed here. When self-signed, both pointers
  // alias cert and key, which would then be freed twice.
  if (issuer) {
    X509_free(issuerCert);
    EVP_PKEY_free(issuerKey);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

std::string Fingerprint(const std::string& certPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())),
                                                BIO_free);
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  // The digest is taken over the DER encoding, so the line breaks of the PEM text play no part.
  // For SHA-256, n becomes 32.
  X509_digest(cert, EVP_sha256(), md, &n);
  X509_free(cert);
  return platform::HexEncode(md, n, platform::HexCase::UPPER);
}

std::string MinimalPe(const std::string& overlay, bool pe64) {
  // Headers fill the first 0x200 bytes and the section the next 0x200, so an overlay starts at
  // 0x400.
  std::string pe(0x400, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  Put32(pe, 0x3c, 0x40);
  // The length is given because a plain literal would end at its first zero byte.
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t coff = 0x44;
  // Both sizes include sixteen directories of 8 bytes: 112 + 128 = 0xF0 and 96 + 128 = 0xE0.
  const uint16_t optSize = pe64 ? 0xF0 : 0xE0;
  Put16(pe, coff, pe64 ? 0x8664 : 0x14c);
  Put16(pe, coff + 2, 1);  // one section
  Put16(pe, coff + 16, optSize);
  Put16(pe, coff + 18, pe64 ? 0x0022 : 0x0102);  // executable, 64-bit aware / 32-bit
  const size_t opt = coff + 20;
  Put16(pe, opt, pe64 ? 0x20b : 0x10b);
  Put32(pe, opt + 4, 0x200);    // size of code
  Put32(pe, opt + 16, 0x1000);  // entry point
  Put32(pe, opt + 20, 0x1000);  // base of code
  if (pe64) {
    Put32(pe, opt + 24, 0x40000000);  // image base 0x140000000
    Put32(pe, opt + 28, 0x1);
  } else {
    Put32(pe, opt + 24, 0x2000);    // base of data
    Put32(pe, opt + 28, 0x400000);  // image base
  }
  Put32(pe, opt + 32, 0x1000);        // section alignment
  Put32(pe, opt + 36, 0x200);         // file alignment
  Put16(pe, opt + 40, pe64 ? 6 : 4);  // OS version
  Put16(pe, opt + 48, pe64 ? 6 : 4);  // subsystem version
  Put32(pe, opt + 56, 0x2000);        // size of image
  Put32(pe, opt + 60, 0x200);         // size of headers
  Put16(pe, opt + 68, 2);             // GUI subsystem
  // Stack and heap sizes, then the number of data directories.
  const size_t sizes = opt + 72, sizeWidth = pe64 ? 8 : 4;
  Put32(pe, sizes, 0x100000);
  Put32(pe, sizes + sizeWidth, 0x1000);
  Put32(pe, sizes + 2 * sizeWidth, 0x100000);
  Put32(pe, sizes + 3 * sizeWidth, 0x1000);
  // The extra 4 skips the loader flags, which stay zero: the count lands at 72 + 16 + 4 = 92 in
  // PE32 and at 72 + 32 + 4 = 108 in PE32+.
  Put32(pe, sizes + 4 * sizeWidth + 4, 16);
  const size_t section = opt + optSize;
  pe.replace(section, 5, ".text");
  Put32(pe, section + 8, 0x200);        // virtual size
  Put32(pe, section + 12, 0x1000);      // virtual address
  Put32(pe, section + 16, 0x200);       // raw size
  // Address 0x1000 maps to this offset, so the entry point is the ret at 0x200.
  Put32(pe, section + 20, 0x200);       // raw offset
  Put32(pe, section + 36, 0x60000020);  // code, execute, read
  pe[0x200] = '\xC3';                   // ret
  // Keeps the low byte of the product: 0x201 * 7 = 0xE07 is stored as 07.
  for (size_t i = 0x201; i < 0x400; ++i) pe[i] = static_cast<char>(i * 7);
  return pe + overlay;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace services_test
