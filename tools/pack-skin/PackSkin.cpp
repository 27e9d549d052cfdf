// pack-skin: writes a copy of a built Setup that carries another skin archive.
//   pack-skin [--trust <root.pem>]... [--publisher <cert.pem>]... [--reply-key <public.pem>]...
//             [--sha256 <hex>] <Setup> <skin.zip> <output>
// The archive is appended after the program (archive bytes, magic, length); an
// archive that an earlier packing appended is replaced, not stacked. Each --trust
// certificate is added to the archive as configure/trust/<file name>, where the
// program looks for the roots its signature checks trust. Each --publisher
// certificate (the publisher's own or the CA that issues its certificates) pins its
// public key: only installers whose chain holds a pinned key are trusted. Each
// --reply-key (an Ed25519 public key) is one the update service's reply must be
// signed by; two are packed while a key is replaced. --sha256 sets the installer's
// SHA-256 (the Sha256 label of configure/configure.xml), which then decides whether a
// download may run.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <zip.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/PublisherPins.h"
#include "platform/ReplySignature.h"
#include "platform/Signature.h"
#include "platform/SkinArchive.h"

namespace {

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// The zip `archive` with the entries added (replacing entries of the same name).
bool AddEntries(std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip owns the bytes it starts from: writing the new archive releases them (with
  // free), so it gets a copy of its own rather than the string's buffer.
  void* copy = std::malloc(std::max<size_t>(archive.size(), 1));
  if (!copy) return false;
  std::memcpy(copy, archive.data(), archive.size());
  zip_source_t* src = zip_source_buffer_create(copy, archive.size(), 1, &error);
  if (!src) {
    std::free(copy);
    return false;
  }
  zip_source_keep(src);  // the result is read back from it after zip_close
  zip_t* zip = zip_open_from_source(src, 0, &error);
  bool ok = zip != nullptr;
  for (const auto& [name, data] : entries) {
    if (!ok) break;
    zip_source_t* entry = zip_source_buffer(zip, data.data(), data.size(), 0);
    ok = entry && zip_file_add(zip, name.c_str(), entry, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) >= 0;
    if (entry && !ok) zip_source_free(entry);
  }
  if (zip && (!ok || zip_close(zip) != 0)) {
    zip_discard(zip);
    ok = false;
  }
  std::string result;
  zip_stat_t st;
  if (ok && zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
    result.resize(st.size);
    ok = zip_source_read(src, result.data(), result.size()) == static_cast<zip_int64_t>(result.size());
    zip_source_close(src);
  } else {
    ok = false;
  }
  zip_source_free(src);
  zip_error_fini(&error);
  if (ok) archive = std::move(result);
  return ok;
}

// configure.xml with its Sha256 label set: the label's text replaced, or a label added
// first in the Product_config element. False when the file has no such element.
bool SetSha256Label(std::string& xml, const std::string& hex) {
  const std::string label = "name=\"Sha256\" text=\"";
  if (const size_t at = xml.find(label); at != std::string::npos) {
    const size_t from = at + label.size(), to = xml.find('"', from);
    if (to == std::string::npos) return false;
    xml.replace(from, to - from, hex);
    return true;
  }
  const size_t element = xml.find("name=\"Product_config\"");
  const size_t open = element == std::string::npos ? element : xml.find('>', element);
  if (open == std::string::npos || xml[open - 1] == '/') return false;
  xml.insert(open + 1, "\n    <Label name=\"Sha256\" text=\"" + hex + "\"/>");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::pair<std::string, std::string>> entries;
  std::string pins, sha256;
  while (args.size() >= 2 &&
         (args[0] == "--trust" || args[0] == "--publisher" || args[0] == "--reply-key" || args[0] == "--sha256")) {
    const std::string option = args[0], file = args[1];
    args.erase(args.begin(), args.begin() + 2);
    if (option == "--sha256") {
      sha256 = file;
      for (char& c : sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
        std::cerr << "pack-skin: " << file << " is not a SHA-256 digest (64 hex digits)\n";
        return 1;
      }
      continue;
    }
    std::string pem;
    const std::string stem = std::filesystem::path(file).stem().string();
    if (option == "--reply-key") {
      if (!ReadAll(file, pem) || !platform::IsEd25519PublicKey(pem)) {
        std::cerr << "pack-skin: " << file << " is not a readable Ed25519 public key (PEM)\n";
        return 1;
      }
      entries.emplace_back(platform::REPLY_KEY_FOLDER + stem + ".pem", pem);
      continue;
    }
    if (!ReadAll(file, pem) || pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      std::cerr << "pack-skin: " << file << " is not a readable PEM certificate\n";
      return 1;
    }
    if (option == "--trust") {
      entries.emplace_back(platform::TRUST_ANCHOR_FOLDER + stem + ".pem", pem);
    } else {
      const std::string key = platform::PublicKeyFingerprintOfPem(pem);
      if (key.empty()) {
        std::cerr << "pack-skin: " << file << " holds no usable public key\n";
        return 1;
      }
      pins += "# " + stem + "\n" + key + "\n";
    }
  }
  if (args.size() != 3) {
    std::cerr << "usage: pack-skin [--trust <root.pem>]... [--publisher <cert.pem>]... [--reply-key <public.pem>]... "
                 "[--sha256 <hex>] <Setup> <skin.zip> <output>\n";
    return 2;
  }
  std::string program, archive;
  if (!ReadAll(args[0], program)) {
    std::cerr << "pack-skin: cannot read " << args[0] << "\n";
    return 1;
  }
  if (!ReadAll(args[1], archive)) {
    std::cerr << "pack-skin: cannot read " << args[1] << "\n";
    return 1;
  }
  platform::SkinArchive check;
  if (!check.LoadFromMemory(archive)) {
    std::cerr << "pack-skin: " << args[1] << " is not a readable zip archive\n";
    return 1;
  }
  // Pins given here replace those the archive lists: the packing says who publishes.
  if (!pins.empty()) entries.emplace_back(platform::PUBLISHER_KEYS_FILE, pins);
  if (!sha256.empty()) {
    std::optional<std::string> xml = check.ReadFile("configure/configure.xml");
    if (!xml || !SetSha256Label(*xml, sha256)) {
      std::cerr << "pack-skin: " << args[1] << " has no configure/configure.xml with a Product_config element\n";
      return 1;
    }
    entries.emplace_back("configure/configure.xml", *xml);
  }
  if (!entries.empty() && !AddEntries(archive, entries)) {
    std::cerr << "pack-skin: cannot add the keys and roots to " << args[1] << "\n";
    return 1;
  }
  if (!check.ReadFile("configure/configure.xml"))
    std::cerr << "pack-skin: warning: the archive has no configure/configure.xml\n";
  if (auto old = platform::ReadAppendedSkin(args[0]))
    program.resize(program.size() - old->size() - platform::SKIN_TRAILER_SIZE);

  // Written beside the target and renamed, so a failed write never leaves half a program.
  std::string tmp = args[2] + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << program << archive << platform::SkinTrailer(archive.size());
    if (!out.flush()) {
      std::cerr << "pack-skin: cannot write " << tmp << "\n";
      std::remove(tmp.c_str());
      return 1;
    }
  }
  ::chmod(tmp.c_str(), 0755);
  if (std::rename(tmp.c_str(), args[2].c_str()) != 0) {
    std::cerr << "pack-skin: cannot write " << args[2] << "\n";
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
