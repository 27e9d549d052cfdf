// sign-reply: the product builder's tool for signed update replies.
//   sign-reply --make-key <private.pem> <public.pem>
//       a new Ed25519 key pair; the private key is written readable by its owner only
//   sign-reply --key <private.pem> [--serial N] [--expires-in DAYS | --expires SECONDS]
//              [--sha256 HEX] <reply.xml> [<signed.xml>]
//       signs the reply's <Downloader> element (in place unless an output is given)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "SignReply.h"
#include "platform/ReplySignature.h"

namespace {

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Written beside the target and renamed; `mode` from the start (a private key is
// never readable by others, not even for a moment).
bool WriteAll(const std::string& path, const std::string& data, mode_t mode) {
  const std::string tmp = path + ".part";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  std::remove(tmp.c_str());
  return false;
}

int Usage() {
  std::cerr << "usage: sign-reply --make-key <private.pem> <public.pem>\n"
               "       sign-reply --key <private.pem> [--serial N] [--expires-in DAYS | --expires SECONDS]\n"
               "                  [--sha256 HEX] <reply.xml> [<signed.xml>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--make-key") {
    const auto pair = platform::MakeEd25519Key();
    if (!pair || !WriteAll(args[1], pair->first, 0600) || !WriteAll(args[2], pair->second, 0644)) {
      std::cerr << "sign-reply: cannot make and write the key pair\n";
      return 1;
    }
    return 0;
  }
  std::string keyFile;
  signreply::Fields fields;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--key" && hasValue) keyFile = args[++i];
    else if (a == "--serial" && hasValue) fields["Serial"] = args[++i];
    else if (a == "--expires" && hasValue) fields["Expires"] = args[++i];
    else if (a == "--sha256" && hasValue) fields["Sha256"] = args[++i];
    else if (a == "--expires-in" && hasValue) {
      const long days = std::strtol(args[++i].c_str(), nullptr, 10);
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      fields["Expires"] = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count() + days * 86400);
    } else if (!a.starts_with("--") && files.size() < 2) files.push_back(a);
    else return Usage();
  }
  if (keyFile.empty() || files.empty()) return Usage();
  if (fields.count("Serial") && fields["Serial"].find_first_not_of("0123456789") != std::string::npos) return Usage();
  std::string key, reply, signedReply;
  if (!ReadAll(keyFile, key)) {
    std::cerr << "sign-reply: cannot read " << keyFile << "\n";
    return 1;
  }
  if (!ReadAll(files[0], reply)) {
    std::cerr << "sign-reply: cannot read " << files[0] << "\n";
    return 1;
  }
  if (const std::string error = signreply::Sign(reply, key, fields, signedReply); !error.empty()) {
    std::cerr << "sign-reply: " << error << "\n";
    return 1;
  }
  if (!WriteAll(files.size() > 1 ? files[1] : files[0], signedReply, 0644)) {
    std::cerr << "sign-reply: cannot write the signed reply\n";
    return 1;
  }
  return 0;
}
