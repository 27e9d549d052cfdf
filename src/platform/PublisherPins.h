#pragma once
// The publishers a product builder pins: SHA-256 fingerprints of a public key (the
// DER SubjectPublicKeyInfo), either the signer certificate's own key or the key of a
// CA that issues the builder's certificates, so that a renewed certificate from the
// same CA keeps working. The skin archive carries them in PUBLISHER_KEYS_FILE, one
// fingerprint a line in hex (any case, colons allowed), '#' starts a comment. With
// none listed any publisher that chains to a trusted root is accepted.
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* PUBLISHER_KEYS_FILE = "configure/publisher_keys.txt";

struct PublisherPins {
  bool pinned = false;            // the file lists something, even if nothing usable
  std::vector<std::string> keys;  // upper-case hex
};
// The pins of the process's skin archive. A file whose lines are all malformed still
// pins: a publisher that meant to pin gets nothing trusted rather than anyone.
PublisherPins PinnedPublisherKeys();
// The fingerprints listed in a text of the form above; a line that is not a SHA-256
// fingerprint is skipped with a log line.
PublisherPins ParsePublisherKeys(const std::string& text);
// The fingerprint of the public key of the first certificate in a PEM text; empty
// when it holds none.
std::string PublicKeyFingerprintOfPem(const std::string& pem);

}  // namespace platform
