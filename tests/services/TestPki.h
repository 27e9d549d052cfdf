#pragma once
// Throwaway certificates for the signature tests, made with OpenSSL at test time, and
// a minimal PE32 image to sign.
#include <filesystem>
#include <string>

namespace services_test {

struct CertFiles {
  std::filesystem::path cert, key;
  std::string certPem;
};

struct CertOptions {
  std::string commonName;
  bool ca = false;
  bool codeSigning = true;  // extended key usage codeSigning (otherwise serverAuth)
  long notBeforeDays = -1;  // relative to now
  long notAfterDays = 365;
};

// Makes a key and a certificate signed by `issuer` (self-signed when issuer is null)
// and writes them as PEM files into `folder`.
CertFiles MakeCert(const std::filesystem::path& folder, const std::string& fileStem, const CertOptions& options,
                   const CertFiles* issuer);

// SHA-256 fingerprint of a PEM certificate, upper-case hex.
std::string Fingerprint(const std::string& certPem);

// A valid PE32 (or PE32+) image: headers, one code section and `overlay` bytes after it.
std::string MinimalPe(const std::string& overlay = {}, bool pe64 = false);

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace services_test
