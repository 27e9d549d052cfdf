#pragma once
// Whether a reply of the update service may be used when the skin packs reply keys:
// signed by one of them over the exact bytes of its "<Downloader>" element (the
// signature, base64, in a "<Signature>" element after it), for this product (its
// Downloader_id), fresh (it echoes the request's nonce in "<Nonce>", or its
// "<Expires>", seconds since 1970 UTC, has not passed) and not older than a reply
// accepted before (its "<Serial>" is at least the highest kept for the product in the
// user's settings store).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reply_trust {

enum class Verdict { Accepted, Unsigned, BadSignature, OtherProduct, Stale, OldSerial };

struct Expectation {
  std::vector<std::string> keys;  // PEM public keys
  std::string nonce;              // the one this request carried
  int64_t now = 0;                // seconds since 1970 UTC
  int downloaderId = 0;
  std::optional<uint64_t> highestSerial;
};

struct Check {
  Verdict verdict = Verdict::Unsigned;
  std::string why;  // for the log
  uint64_t serial = 0;
};

// `element` is the "<Downloader>" element cut out of `body` (its first one).
Check CheckReply(const std::string& body, const std::string& element, const Expectation& expect);

// The flow-error label that reports a refused reply.
const char* RefusalLabel(Verdict verdict);

// The highest serial accepted for a product, kept in the user's settings store.
inline constexpr const char* REPLY_SETTINGS_KEY = "SOFTWARE\\Quillmarch\\Setup\\Reply";
std::optional<uint64_t> HighestSerial(int downloaderId);
void KeepSerial(int downloaderId, uint64_t serial);

}  // namespace reply_trust
