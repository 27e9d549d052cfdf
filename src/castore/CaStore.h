#pragma once
// The user's certificate store, found at run time. The release build carries its own
// TLS library, which knows no distribution's layout: every TLS client of the program
// (each libcurl handle, the signature check's system roots) takes its roots from here.

#include <functional>
#include <string>
#include <vector>

namespace castore {

struct Store {
  std::string file;  // a PEM bundle, or empty
  std::string dir;   // a folder of hashed certificates, or empty
  bool empty() const { return file.empty() && dir.empty(); }
};

// The usual bundle files, in the order they are tried: Debian, Ubuntu and Arch;
// Fedora and RHEL; openSUSE; Alpine.
inline const std::vector<std::string>& BundleFiles() {
  static const std::vector<std::string> files = {"/etc/ssl/certs/ca-certificates.crt",
                                                 "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
                                                 "/etc/ssl/cert.pem"};
  return files;
}
// The usual folder of hashed certificates, tried after every bundle file.
inline constexpr const char* CERT_FOLDER = "/etc/ssl/certs";

// Reads an environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// SSL_CERT_FILE and SSL_CERT_DIR when either is set (what the user asked for, used
// as given), else the first of BundleFiles() that is a file, else CERT_FOLDER when it
// is a folder. `root` is put before every well-known path (tests lay out a fake
// system under a temporary folder); the environment's paths are used as they are.
Store Find(const std::string& root, const EnvLookup& env);

// This machine's store, looked up once per process. The first call logs what was
// found, or that nothing was, through `log` (when given).
const Store& System(const std::function<void(const std::string&)>& log = {});

// One line for the log: where the roots come from.
std::string Describe(const Store& store);

}  // namespace castore
