/*
 * Edits the reply as raw text, so the element's bytes outside the replaced fields stay as they
 * were. Sign cuts out the element, has RemoveChild drop each field's old value, appends the new
 * one, then signs and reassembles.
 */
#include "SignReply.h"

#include "platform/ReplySignature.h"

namespace signreply {
namespace {

const std::string OPEN = "<Downloader>", CLOSE = "</Downloader>";

// Removes every child <tag>...</tag> (or <tag/>) of the element text.
void RemoveChild(std::string& element, const std::string& tag) {
  for (;;) {
    const size_t at = element.find("<" + tag + ">");
    const size_t empty = element.find("<" + tag + "/>");
    if (at == std::string::npos && empty == std::string::npos) return;
    if (at != std::string::npos && (empty == std::string::npos || at < empty)) {
      const size_t end = element.find("</" + tag + ">", at);
      if (end == std::string::npos) return;
      // The 3 counts two angle brackets and a slash: for Nonce the closing tag takes 5 + 3 = 8
      // characters, as does the empty form below.
      element.erase(at, end + tag.size() + 3 - at);
    } else {
      element.erase(empty, tag.size() + 3);
    }
  }
}

// Values are inserted unescaped, so these characters could alter the element's structure.
bool PlainText(const std::string& value) { return value.find_first_of("<>&") == std::string::npos; }

}  // namespace

std::string Sign(const std::string& reply, const std::string& privatePem, const Fields& fields, std::string& out) {
  const size_t start = reply.find(OPEN);
  // A missing opening tag carries npos over, so one test covers both tags.
  const size_t close = start == std::string::npos ? start : reply.find(CLOSE, start + OPEN.size());
  if (close == std::string::npos) return "the reply holds no whole <Downloader> element";
  std::string element = reply.substr(start, close - start);  // without the closing tag
  for (const auto& [tag, value] : fields) {
    if (!PlainText(value)) return "the value of " + tag + " must be plain text";
    RemoveChild(element, tag);
    element += "<" + tag + ">" + value + "</" + tag + ">\n";
  }
  // The signature covers the closing tag too, so it must be back before signing.
  element += CLOSE;
  const auto signature = platform::SignEd25519(privatePem, element);
  if (!signature) return "the key is not an Ed25519 private key (PEM)";
  // Reached only on success; earlier returns leave out untouched.
  out = reply.substr(0, start) + element + "\n<Signature>" + platform::Base64Encode(*signature) + "</Signature>\n";
  return {};
}

}  // namespace signreply
