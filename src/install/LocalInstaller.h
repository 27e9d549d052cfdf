#pragma once
// An installer the user already has: a file with the installer's expected name in
// Setup's own folder (brought on a stick, or downloaded once before) stands in for the
// download when it is exactly the expected file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/DownloadDigests.h"

namespace install {

// The names a copy beside Setup may have: the name the download gets, then the file
// name of the download URL itself. Empty when the URL is not an installer's.
std::vector<std::string> LocalInstallerNames(const std::string& extraDownloadUrl, const std::string& version);

// What the file must be. An empty digest matches nothing; an empty sha256 and a size
// of 0 ask for nothing.
struct LocalInstallerExpectation {
  std::string md5, md5Extra, sha256;
  int64_t size = 0;
};

struct LocalInstallerUse {
  std::string source;  // the file beside Setup that was used; "" when none was
  // The digests of the bytes now at the target (those the checks passed).
  DownloadDigests::Result digests;
  int64_t bytesRead = 0;  // of the file beside Setup
};

// The signature check of the file at path, with the digest computed as it was read.
using LocalSignatureCheck = std::function<bool(const std::string& path, const platform::SignedContentDigest* digest)>;

// Looks for one of `names` in `folder` (links are not followed). The first one found
// must have the expected size (when that is known), checked before it is read. It is
// then read once: the MD5 (and SHA-256) and the signature's digest are computed from
// the same blocks that are written to a copy beside targetPath, a copy that has no name
// until the digests matched. Only then is it named (targetPath + ".local"), its
// signature checked against the digest, and it replaces targetPath: what runs is the
// bytes that were checked. Otherwise nothing is left behind and the source is "".
// Each step is logged.
LocalInstallerUse UseLocalInstaller(const std::string& folder, const std::vector<std::string>& names,
                                    const std::string& targetPath, const LocalInstallerExpectation& expected,
                                    const LocalSignatureCheck& verifySignature);

}  // namespace install
