// Where the user's certificate store is found: each distribution's layout laid out
// under a temporary folder, and the environment's word over all of them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "castore/CaStore.h"
#include "support/TempDir.h"

namespace {

// One row of the table below. A wanted file or folder left empty means that the search must report
// none.
struct Case {
  const char* name;
  std::vector<std::string> files;    // made under the fake root
  std::vector<std::string> folders;  // made under the fake root
  std::map<std::string, std::string> env;
  std::string wantFile;  // "<root>" stands for the fake root
  std::string wantDir;
};

// Replaces the marker only at the start of the path. The expected values of the environment rows
// have no marker and are compared as they are.
std::string Rooted(const std::string& path, const std::string& root) {
  const std::string marker = "<root>";
  return path.rfind(marker, 0) == 0 ? root + path.substr(marker.size()) : path;
}

// Builds each layout in a fresh temporary folder and passes that folder as the root, so the
// certificate stores of the machine running the test play no part.
TEST(CaStore, FindsTheStoreOfEachLayout) {
  // The rows also fix the priorities. One variable that is set is enough to turn the search off:
  // "SSL_CERT_DIR alone" wants no file although a bundle exists. The /x paths are never created,
  // so a variable's value has to be passed on without a check that it exists. "fedora" has a certs
  // folder too, but the bundle found means that no folder is reported.
  const std::vector<Case> cases = {
      {"debian", {"/etc/ssl/certs/ca-certificates.crt"}, {}, {}, "<root>/etc/ssl/certs/ca-certificates.crt", ""},
      {"fedora",
       {"/etc/pki/tls/certs/ca-bundle.crt"},
       {"/etc/ssl/certs"},
       {},
       "<root>/etc/pki/tls/certs/ca-bundle.crt",
       ""},
      {"opensuse", {"/etc/ssl/ca-bundle.pem"}, {"/etc/ssl/certs"}, {}, "<root>/etc/ssl/ca-bundle.pem", ""},
      {"alpine", {"/etc/ssl/cert.pem"}, {}, {}, "<root>/etc/ssl/cert.pem", ""},
      {"debian before fedora",
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/certs/ca-certificates.crt"},
       {},
       {},
       "<root>/etc/ssl/certs/ca-certificates.crt",
       ""},
      {"folder only", {"/etc/ssl/certs/0a1b2c3d.0"}, {}, {}, "", "<root>/etc/ssl/certs"},
      {"a folder where the bundle should be", {}, {"/etc/ssl/cert.pem"}, {}, "", ""},
      {"nothing", {}, {"/etc/ssl"}, {}, "", ""},
      {"SSL_CERT_FILE wins",
       {"/etc/ssl/certs/ca-certificates.crt"},
       {},
       {{"SSL_CERT_FILE", "/x/roots.pem"}},
       "/x/roots.pem",
       ""},
      {"SSL_CERT_DIR alone",
       {"/etc/ssl/certs/ca-certificates.crt"},
       {},
       {{"SSL_CERT_DIR", "/x/certs"}},
       "",
       "/x/certs"},
      {"both variables",
       {},
       {},
       {{"SSL_CERT_FILE", "/x/roots.pem"}, {"SSL_CERT_DIR", "/x/certs"}},
       "/x/roots.pem",
       "/x/certs"},
      {"empty variables count as unset",
       {"/etc/ssl/cert.pem"},
       {},
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       "<root>/etc/ssl/cert.pem",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string root = dir.path().string();
    // The leading slash is dropped to make the path relative to the temporary folder. The content
    // is a dummy, so these rows test where a store is found and not what it holds.
    for (const std::string& file : c.files) dir.Write(file.substr(1), "roots");
    for (const std::string& folder : c.folders) std::filesystem::create_directories(root + folder);
    // Variables come from the row instead of the real environment, and a missing one is null as
    // with getenv. The pointer leads into the row's map, which outlives the call.
    const castore::Store store = castore::Find(root, [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(store.file, Rooted(c.wantFile, root));
    EXPECT_EQ(store.dir, Rooted(c.wantDir, root));
  }
}

// Checks the text for a file, for a folder and for neither.
TEST(CaStore, DescribesWhatWasFoundAndWhatWasNot) {
  EXPECT_EQ(castore::Describe({"/etc/ssl/cert.pem", ""}), "Certificate store: file /etc/ssl/cert.pem");
  EXPECT_EQ(castore::Describe({"", "/etc/ssl/certs"}), "Certificate store: folder /etc/ssl/certs");
  const std::string none = castore::Describe({});
  EXPECT_NE(none.find("No certificate store found"), std::string::npos);
  // The message for an empty result has to name every bundle path that was tried, so this follows
  // the list if paths are added.
  for (const std::string& file : castore::BundleFiles()) EXPECT_NE(none.find(file), std::string::npos) << file;
}

}  // namespace
