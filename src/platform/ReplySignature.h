#pragma once
// Ed25519 signatures over the update service's reply. The product builder keeps the
// private key; the skin archive carries the public keys (PEM, "<folder><name>.pem"; two
// at once while a key is replaced). Signatures travel base64-encoded.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* REPLY_KEY_FOLDER = "configure/reply_keys/";

// The PEM texts of the public keys in the process's skin archive.
std::vector<std::string> PackedReplyKeys();

// True when the PEM text holds an Ed25519 public key.
bool IsEd25519PublicKey(const std::string& publicPem);
// True when `signature` (raw, 64 bytes) is an Ed25519 signature of `message` by the
// public key in `publicPem`. A key that is not an Ed25519 public key verifies nothing.
bool VerifyEd25519(const std::string& publicPem, std::string_view message, std::string_view signature);
// The raw signature of `message` by the Ed25519 private key in `privatePem`; nullopt
// when the key is not one.
std::optional<std::string> SignEd25519(const std::string& privatePem, std::string_view message);
// A new key pair as PEM texts (private, public).
std::optional<std::pair<std::string, std::string>> MakeEd25519Key();
// The public key (PEM) of an Ed25519 private key (PEM).
std::optional<std::string> Ed25519PublicOf(const std::string& privatePem);

// 32 random hex digits for a request's nonce.
std::string NewReplyNonce();

std::string Base64Encode(std::string_view bytes);
// nullopt when the text (spaces and line breaks allowed) is not base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace platform
