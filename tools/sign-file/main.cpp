// sign-file --cert signer.pem --key signer.key [--chain more.pem] <input> [<output>]
// Appends a detached CMS signature block to <input> (in place unless <output> is given).
#include <cstdio>
#include <cstring>
#include <string>

#include "SignFile.h"

int main(int argc, char** argv) {
  signfile::SignRequest request;
  std::string positional[2];
  int count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the flag's value and advances i past it, so the loop does not see
    // it again. Returns false when the flag comes last.
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) return false;
      target = argv[++i];
      return true;
    };
    if (arg == "--cert") ok = value(request.certPem);
    else if (arg == "--key") ok = value(request.keyPem);
    else if (arg == "--chain") ok = value(request.chainPem);
    else if (count < 2 && !arg.starts_with("-")) positional[count++] = arg;
    else ok = false;
    // Stopping here matters: a later valid flag would set ok back to true and hide the error.
    if (!ok) break;
  }
  if (!ok || count < 1 || request.certPem.empty() || request.keyPem.empty()) {
    std::fprintf(stderr, "usage: sign-file --cert signer.pem --key signer.key [--chain more.pem] <input> [<output>]\n");
    return 2;
  }
  request.input = positional[0];
  // Input and output may be the same path because Sign reads everything before it replaces the
  // output.
  request.output = count > 1 ? positional[1] : positional[0];
  std::string error = signfile::Sign(request);
  if (!error.empty()) {
    std::fprintf(stderr, "sign-file: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
