#pragma once
// Signing the update service's reply: the fields that make it fresh and ordered are set
// inside its first "<Downloader>" element, the element's exact bytes are signed with
// the product builder's Ed25519 key, and the signature (base64) follows the element in
// a "<Signature>" element. What stood after the element before is dropped.
#include <map>
#include <string>

namespace signreply {

// Fields set (added, or replacing the element's own) before signing: "Nonce",
// "Expires", "Serial", "Sha256".
using Fields = std::map<std::string, std::string>;

// The signed reply in `out`; an empty string on success, otherwise what went wrong.
std::string Sign(const std::string& reply, const std::string& privatePem, const Fields& fields, std::string& out);

}  // namespace signreply
