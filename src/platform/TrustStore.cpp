// The trusted roots: built from the system bundle and the packed roots, cached while
// their sources are unchanged; and the settings store's distrust list.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include "platform/Logging.h"
#include "platform/Session.h"
#include "platform/SettingsStore.h"
#include "platform/SignatureParts.h"
#include "platform/SkinArchive.h"
#include "platform/Strings.h"

namespace platform {
namespace signature {

std::string Sha256Hex(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!X509_digest(cert, EVP_sha256(), md, &n)) return {};
  return HexEncode(md, n, HexCase::UPPER);
}

std::string NormalizeFingerprint(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

namespace {

// Adds every certificate of a PEM text to the store.
void AddPemCertificates(X509_STORE* store, const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(std::min<size_t>(pem.size(), INT_MAX))));
  while (bio) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    X509_STORE_add_cert(store, cert.get());
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
}

// The roots packed with the program: the PEM texts under the trust folder.
std::vector<std::string> SkinTrustAnchors() {
  std::vector<std::string> pems;
  const SkinArchive& skin = SkinArchive::Instance();
  for (const std::string& name : skin.FileNames()) {
    if (name.rfind(TRUST_ANCHOR_FOLDER, 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".pem") != 0)
      continue;
    if (auto pem = skin.ReadFile(name)) pems.push_back(std::move(*pem));
  }
  return pems;
}

// Roots come from the system store and from the skin archive inside the program the
// user ran; never from a file that the user's other processes can write.
StorePtr BuildTrustStore(const castore::Store& system, const std::vector<std::string>& anchors) {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  // The system's roots from wherever this distribution keeps them; none found leaves
  // only the roots packed with the program.
  if (!system.file.empty() && X509_STORE_load_file(store.get(), system.file.c_str()) != 1)
    LOG(INFO) << "Cannot read the certificate store " << system.file;
  if (!system.dir.empty() && X509_STORE_load_path(store.get(), system.dir.c_str()) != 1)
    LOG(INFO) << "Cannot read the certificate folder " << system.dir;
  ERR_clear_error();
  for (const std::string& pem : anchors) AddPemCertificates(store.get(), pem);
  return store;
}

// What a built store came from: the system bundle and folder as they are on disk now
// and the packed roots. Another value means the store must be built again.
std::string TrustStoreSource(const castore::Store& system, const std::vector<std::string>& anchors) {
  std::string key = system.file + '\n' + system.dir + '\n';
  for (const std::string& path : {system.file, system.dir}) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
      key += "-\n";
      continue;
    }
    key += std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' + std::to_string(info.st_size) + ':' +
           std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + '\n';
  }
  for (const std::string& pem : anchors) key += std::to_string(pem.size()) + ':' + pem;
  return key;
}

// Parsing the system bundle takes tens of milliseconds, so the store is built once
// (ahead of the check, by WarmTrustStore) and shared while its sources are unchanged.
// X509_STORE locks itself: contexts on several threads may use one store. The cache

}  // namespace

// is never freed: at exit the library may be cleaned up before it.
StorePtr TrustStore() {
  struct Cache {
    std::mutex mutex;
    StorePtr store;
    std::string source;
  };
  static Cache* const cache = new Cache;
  // The roots of the program's session (a test may install one of its own).
  const std::shared_ptr<Session> session = ProgramSession();
  const castore::Store& system = session->Certificates();
  const std::vector<std::string> anchors = SkinTrustAnchors();
  const std::string source = TrustStoreSource(system, anchors);
  // Held while building: a check that comes during the warm-up waits for its store.
  std::lock_guard lock(cache->mutex);
  if (!cache->store || source != cache->source) {
    cache->store = BuildTrustStore(system, anchors);
    cache->source = source;
  }
  if (!cache->store || X509_STORE_up_ref(cache->store.get()) != 1) return nullptr;
  return StorePtr(cache->store.get());
}

std::vector<std::string> DisallowedFingerprints() {
  std::vector<std::string> out;
  if (auto list = SettingsStore::ReadMultiString(Hive::LocalMachine, TRUST_SETTINGS_KEY, TRUST_DISALLOWED_VALUE)) {
    for (const auto& item : *list) {
      std::string f = NormalizeFingerprint(item);
      if (!f.empty()) out.push_back(f);
    }
  }
  return out;
}

}  // namespace signature

void WarmTrustStore() { signature::TrustStore(); }

}  // namespace platform
