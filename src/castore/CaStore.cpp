/*
 * Decides where TLS clients get their root certificates: the environment first, then the known
 * bundle files, then the known folder. Find holds that order and tests the files, System keeps its
 * answer for the life of the process, and Describe turns an answer into a log line, naming the
 * places tried when there is none.
 */
#include "castore/CaStore.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace castore {
namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Value(const EnvLookup& env, const char* name) {
  // A variable set to an empty value reads the same as one that is not set.
  const char* value = env ? env(name) : nullptr;
  return value != nullptr ? value : "";
}

}  // namespace

Store Find(const std::string& root, const EnvLookup& env) {
  Store store{Value(env, "SSL_CERT_FILE"), Value(env, "SSL_CERT_DIR")};
  if (!store.empty()) return store;
  for (const std::string& file : BundleFiles()) {
    if (IsFile(root + file)) return {root + file, ""};
  }
  if (IsFolder(root + CERT_FOLDER)) return {"", root + CERT_FOLDER};
  return {};
}

const Store& System(const std::function<void(const std::string&)>& log) {
  static std::once_flag once;
  static Store store;
  // Threads that arrive during the first call wait here until the store is filled, so none reads
  // it half written.
  std::call_once(once, [&] {
    store = Find("", [](const char* name) { return std::getenv(name); });
    if (log) log(Describe(store));
  });
  return store;
}

std::string Describe(const Store& store) {
  if (store.empty()) {
    std::string line = "No certificate store found (SSL_CERT_FILE, SSL_CERT_DIR,";
    for (const std::string& file : BundleFiles()) line += " " + file + ",";
    return line + " " + CERT_FOLDER + "): secure connections will fail";
  }
  std::string line = "Certificate store:";
  if (!store.file.empty()) line += " file " + store.file;
  if (!store.dir.empty()) line += " folder " + store.dir;
  return line;
}

}  // namespace castore
