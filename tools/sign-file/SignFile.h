#pragma once
// Appended code signatures: <content> <CMS SignedData, DER> <length: 8 bytes LE> "SETUPSG1".
// The CMS is detached, binary, SHA-256, and carries the signer certificate plus any
// chain certificates given, so a verifier needs only its trust anchors.
#include <string>

namespace signfile {

struct SignRequest {
  std::string input;     // file to sign
  std::string output;    // signed copy (may equal input)
  std::string certPem;   // signer certificate (PEM)
  std::string keyPem;    // signer private key (PEM, unencrypted)
  std::string chainPem;  // optional: more certificates to embed (PEM, any count)
};

// Signs; an existing signature block on the input is replaced. Returns an empty string
// on success, otherwise what went wrong.
std::string Sign(const SignRequest& request);

}  // namespace signfile
