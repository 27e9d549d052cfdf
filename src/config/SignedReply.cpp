#include "config/SignedReply.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/ReplySignature.h"
#include "platform/SettingsStore.h"

namespace reply_trust {
namespace {

Check Refuse(Verdict verdict, std::string why) { return Check{verdict, std::move(why), 0}; }

// A whole decimal number and nothing else.
std::optional<uint64_t> Decimal(const std::string& text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

std::string SerialValueName(int downloaderId) { return "Serial_" + std::to_string(downloaderId); }

}  // namespace

Check CheckReply(const std::string& body, const std::string& element, const Expectation& expect) {
  // The signature follows the element; it is looked for after the element's end only.
  static const std::string OPEN = "<Signature>", CLOSE = "</Signature>";
  const size_t at = body.find(element);
  const size_t open = at == std::string::npos ? at : body.find(OPEN, at + element.size());
  const size_t close = open == std::string::npos ? open : body.find(CLOSE, open + OPEN.size());
  if (close == std::string::npos) return Refuse(Verdict::Unsigned, "the reply carries no signature");
  const auto signature = platform::Base64Decode(body.substr(open + OPEN.size(), close - open - OPEN.size()));
  bool signedByKey = false;
  for (const std::string& key : expect.keys)
    signedByKey = signedByKey || (signature && platform::VerifyEd25519(key, element, *signature));
  if (!signedByKey) return Refuse(Verdict::BadSignature, "the reply's signature is not by a packed key");

  // Only now is the element worth reading; its fields as parseDownloadInfo takes them
  // (the later of two children wins).
  tinyxml2::XMLDocument doc;
  if (doc.Parse(element.c_str(), element.size()) != tinyxml2::XML_SUCCESS || !doc.FirstChildElement())
    return Refuse(Verdict::BadSignature, "the signed element is not XML");
  std::map<std::string, std::string> fields;
  for (auto* child = doc.FirstChildElement()->FirstChildElement(); child; child = child->NextSiblingElement())
    fields[child->Name()] = child->GetText() ? child->GetText() : "";

  const auto id = Decimal(fields["Downloader_id"]);
  if (!id || *id != static_cast<uint64_t>(expect.downloaderId))
    return Refuse(Verdict::OtherProduct, "the signed reply is for downloader \"" + fields["Downloader_id"] + "\"");

  if (fields.count("Nonce")) {
    if (expect.nonce.empty() || fields["Nonce"] != expect.nonce)
      return Refuse(Verdict::Stale, "the signed reply answers another request (nonce)");
  } else if (fields.count("Expires")) {
    const auto expires = Decimal(fields["Expires"]);
    if (!expires || expect.now < 0 || static_cast<uint64_t>(expect.now) >= *expires)
      return Refuse(Verdict::Stale, "the signed reply expired at " + fields["Expires"]);
  } else {
    return Refuse(Verdict::Stale, "the signed reply carries neither a nonce nor an expiry time");
  }

  const auto serial = Decimal(fields["Serial"]);
  if (!serial) return Refuse(Verdict::OldSerial, "the signed reply carries no serial");
  if (expect.highestSerial && *serial < *expect.highestSerial)
    return Refuse(Verdict::OldSerial, "the signed reply's serial " + std::to_string(*serial) + " is below " +
                                          std::to_string(*expect.highestSerial) + ", accepted before");
  return Check{Verdict::Accepted, "signed reply accepted, serial " + std::to_string(*serial), *serial};
}

const char* RefusalLabel(Verdict verdict) {
  switch (verdict) {
    case Verdict::Unsigned: return "DL041";
    case Verdict::BadSignature: return "DL042";
    case Verdict::OtherProduct: return "DL043";
    case Verdict::Stale: return "DL044";
    case Verdict::OldSerial: return "DL045";
    case Verdict::Accepted: break;
  }
  return "";
}

std::optional<uint64_t> HighestSerial(int downloaderId) {
  const auto text = platform::SettingsStore::ReadString(platform::Hive::CurrentUser, REPLY_SETTINGS_KEY,
                                                        SerialValueName(downloaderId));
  return text ? Decimal(*text) : std::nullopt;
}

void KeepSerial(int downloaderId, uint64_t serial) {
  const auto highest = HighestSerial(downloaderId);
  if (highest && *highest >= serial) return;
  platform::SettingsStore::WriteString(platform::Hive::CurrentUser, REPLY_SETTINGS_KEY, SerialValueName(downloaderId),
                                       std::to_string(serial));
}

}  // namespace reply_trust
