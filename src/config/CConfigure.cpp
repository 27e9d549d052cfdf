#include "config/CConfigure.h"

#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/Logging.h"
#include "platform/SkinArchive.h"
#include "platform/Strings.h"
#include "platform/TelemetrySink.h"

namespace {

// Integer conversions in the two flavours the record needs: embedded values read
// like atoi (anything unparsable is 0), reply values stay unchanged unless the text
// starts with a number that fits.
std::optional<long long> LeadingInteger(const std::string& text, long long min, long long max) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on failure but doesn't clear it on success, so an old ERANGE would
  // otherwise spoil a good number.
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  // "12abc" gives 12, and "abc" gives nullopt because no digit was read. ERANGE needs its own
  // test: on overflow strtoll returns the 64-bit limit itself, which would pass the range check
  // when the bounds are those limits.
  if (end == begin || errno == ERANGE || v < min || v > max) return std::nullopt;
  return v;
}

// Text that is out of range counts as unparsable: "3000000000" doesn't fit an int and gives 0.
int EmbeddedInt(const std::string& text) { return (int)LeadingInteger(text, INT_MIN, INT_MAX).value_or(0); }
int64_t EmbeddedInt64(const std::string& text) { return LeadingInteger(text, LLONG_MIN, LLONG_MAX).value_or(0); }

// A reply value that is empty, not a number or too large keeps what the field held before, such as
// the embedded value.
void ReplyInt(const std::string& text, int& field) {
  if (auto v = LeadingInteger(text, INT_MIN, INT_MAX)) field = (int)*v;
}
void ReplyInt64(const std::string& text, int64_t& field) {
  if (auto v = LeadingInteger(text, LLONG_MIN, LLONG_MAX)) field = *v;
}

// A digest as the hashers write it: lower-case hex, spaces and line breaks dropped.
std::string LowerHex(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string WithoutLineBreaks(std::string s) {
  std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
  return s;
}

// At most `max` characters of UTF-8 text, cut on a character boundary.
std::string CutUtf8(const std::string& s, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Counts the first byte of each character and cuts before the one that would exceed max. With
    // max 2, "aéb" is four bytes: a at 0, é at 1 and 2, b at 3; at i = 3 two characters are
    // counted, so the first three bytes are returned.
    if (chars++ == max) return s.substr(0, i);
  }
  return s;
}

}  // namespace

// Text of three characters or fewer, empty text included, counts as true. Longer text must end in
// ".exe" in lower case: "setup.exe" passes, "setup.EXE" doesn't.
bool EndsWithExe(const std::string& text) {
  if (text.size() <= 3) return true;
  return text.size() >= 4 && text.compare(text.size() - 4, 4, ".exe") == 0;
}

// Reads by position, not by attribute name: the first attribute is the label's key and the second
// its value, so the order of attributes in the XML matters. Only the direct children of the root's
// first child are read. Elements without attributes are skipped, and a missing second attribute
// gives an empty value.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadConfigureLabels(const std::string& xml) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* layout = root ? root->FirstChildElement() : nullptr;
  if (!layout) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> labels;
  for (const auto* e = layout->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const tinyxml2::XMLAttribute* first = e->FirstAttribute();
    if (!first) continue;
    const tinyxml2::XMLAttribute* second = first->Next();
    labels.emplace_back(first->Value(), second ? second->Value() : "");
  }
  return labels;
}

// If the text doesn't parse, the source stays without labels and LabelText finds nothing, so the
// loader reads each field as empty.
ArchiveLabelSource::ArchiveLabelSource(const std::string& xml) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
    LOG(INFO) << " configure.xml is not XML: " << doc.ErrorStr();
    return;
  }
  // Every element with a name anywhere in the file, as a control tree would find it.
  std::vector<const tinyxml2::XMLElement*> stack;
  if (doc.RootElement()) stack.push_back(doc.RootElement());
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    if (const char* name = e->Attribute("name")) {
      const char* text = e->Attribute("text");
      labels_.emplace_back(name, text ? text : "");
    }
    // Children are pushed last to first so that they are popped in document order: for A and B, B
    // goes in first and A comes out first. LabelText returns the first match, so this order
    // decides which of two elements with the same name counts.
    for (const auto* c = e->LastChildElement(); c; c = c->PreviousSiblingElement()) stack.push_back(c);
  }
}

ArchiveLabelSource ArchiveLabelSource::FromSkinArchive() {
  auto xml = platform::SkinArchive::Instance().ReadFile("configure/configure.xml");
  if (!xml) {
    LOG(INFO) << " configure/configure.xml is missing from the skin archive";
    return ArchiveLabelSource("");
  }
  return ArchiveLabelSource(*xml);
}

// nullopt means that no element has the name; an element with the name but no text attribute gives
// an empty string.
std::optional<std::string> ArchiveLabelSource::LabelText(const std::string& name) const {
  for (const auto& [n, text] : labels_)
    if (n == name) return text;
  return std::nullopt;
}

CConfigure::CConfigure(int downloaderId, int languageId, int siteId) {
  data_.downloaderId = downloaderId;
  data_.languageId = languageId;
  data_.siteId = siteId;
}

// Takes no lock itself: the loaders call it with mutex_ already held, and a std::mutex can't be
// locked twice by one thread. Empty and CDN addresses are dropped; duplicates are kept.
void CConfigure::appendCandidate(const std::string& url) {
  if (!url.empty() && !platform::IsCdnUrl(url)) data_.candidateUrls.push_back(url);
}

void CConfigure::loadFromLayout(const ILabelSource& layout, bool markLoaded) {
  std::lock_guard<std::mutex> lock(mutex_);
  ConfigureData& d = data_;
  d.state = 1;
  d.source = None;
  d.fileSize = 0;
  d.softwareId = 0;
  for (std::string* s : {&d.productName, &d.productVersion, &d.downloadUrl, &d.md5, &d.processName, &d.installUrl,
                         &d.bannerUrl, &d.licenceUrl})
    s->clear();
  d.candidateUrls.clear();

  // A label missing from the layout reads as empty text.
  auto text = [&](const char* key) {
    auto t = layout.LabelText(key);
    if (!t) LOG(INFO) << " configure label missing: " << key;
    return t.value_or("");
  };
  d.downloaderId = EmbeddedInt(text("Downloader_id"));
  d.softwareId = EmbeddedInt(text("Software_id"));
  d.siteId = EmbeddedInt(text("Site_id"));
  d.languageId = EmbeddedInt(text("Language_id"));
  d.productName = text("Software_name");
  d.productVersion = text("Software_version");
  d.processName = text("Process_name");
  d.installUrl = text("Install_url");
  d.downloadUrl = text("Download_url");
  d.extraDownloadUrl = text("Extra_download_url");
  d.bannerUrl = text("Banner_url");
  d.licenceUrl = text("Licensefile_url");
  d.md5 = text("Md5");
  d.fileSize = EmbeddedInt64(text("Filesize"));
  d.md5Extra = text("Md5_extra");
  d.installTimeout = EmbeddedInt(text("InstallTimeout"));
  if (d.installTimeout == 0) d.installTimeout = EMBEDDED_DEFAULT_INSTALL_TIMEOUT;
  d.cnetDownloadUrl = text("Cnet_download_url");
  // Optional: a skin without it checks the MD5 alone (and says nothing of it).
  d.sha256 = LowerHex(layout.LabelText("Sha256").value_or(""));

  d.downloaderType = 1;
  d.downloaderConfig = 0;
  if (markLoaded) {
    d.state = 2;
    d.source = EmbeddedFile;
    appendCandidate(d.downloadUrl);
    appendCandidate(d.extraDownloadUrl);
  }
}

int64_t EmbeddedFileSize(const ILabelSource& layout) {
  const int64_t size = EmbeddedInt64(layout.LabelText("Filesize").value_or(""));
  return size > 0 ? size : 0;
}

// The archive is read while the argument is built, before the other overload takes the lock.
void CConfigure::loadFromLayout(bool markLoaded) { loadFromLayout(ArchiveLabelSource::FromSkinArchive(), markLoaded); }

int CConfigure::parseDownloadInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  ConfigureData& d = data_;
  tinyxml2::XMLDocument doc;
  if (!d.replyText || d.replyText->empty() ||
      doc.Parse(d.replyText->data(), d.replyText->size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
    LOG(INFO) << " parseDownloadInfo: the download information is missing or not XML";
    d.state = 1;
    return 0;
  }
  // The reply names its own installer: a digest of the embedded one does not apply.
  d.sha256.clear();
  for (const auto* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string tag = e->Name();
    const std::string t = e->GetText() ? e->GetText() : "";
    if (tag == "Downloader_id") ReplyInt(t, d.downloaderId);
    else if (tag == "Software_id") ReplyInt(t, d.softwareId);
    else if (tag == "Site_id") ReplyInt(t, d.siteId);
    else if (tag == "Software_name") {
      d.productName = CutUtf8(t, MAX_PRODUCT_NAME_CHARS);
      if (d.productName.size() != t.size())
        LOG(INFO) << " parseDownloadInfo: Software_name cut to " << MAX_PRODUCT_NAME_CHARS << " characters";
    } else if (tag == "Software_version") d.productVersion = t;
    else if (tag == "Process_name") d.processName = WithoutLineBreaks(t);
    else if (tag == "Install_url") d.installUrl = t;
    else if (tag == "Download_url") d.downloadUrl = WithoutLineBreaks(t);
    else if (tag == "Banner_url") d.bannerUrl = t;
    else if (tag == "Licensefile_url") d.licenceUrl = t;
    else if (tag == "Md5") d.md5 = t;
    else if (tag == "Filesize") ReplyInt64(t, d.fileSize);
    else if (tag == "Extra_download_url") d.extraDownloadUrl = WithoutLineBreaks(t);
    else if (tag == "Cnet_download_url") d.cnetDownloadUrl = t;
    else if (tag == "Md5_extra") d.md5Extra = t;
    else if (tag == "Sha256") d.sha256 = LowerHex(t);
    else if (tag == "Downloader_type") ReplyInt(t, d.downloaderType);
    else if (tag == "Downloader_config") {
      ReplyInt(t, d.downloaderConfig);
      platform::Telemetry().SetDownloaderConfig(d.downloaderConfig);
    }
  }
  d.state = 2;
  d.source = Remote;
  appendCandidate(d.downloadUrl);
  appendCandidate(d.extraDownloadUrl);
  return 1;
}

void CConfigure::printContent() const {
  // Works on a copy, so the logged values belong together and the lock isn't held while the lines
  // are written.
  ConfigureData d = snapshot();
  if (d.source == EmbeddedFile) LOG(INFO) << " Configure Load From File! ";
  else if (d.source == Remote) LOG(INFO) << " Configure Load From XML! ";
  else LOG(INFO) << " Configure Load From Nothing! ";
  LOG(INFO) << " [File ContentLength]: " << d.fileSize;
  LOG(INFO) << " [Downloader Id]: " << d.downloaderId;
  LOG(INFO) << " [SoftWare Id]: " << d.softwareId;
  LOG(INFO) << " [Site Id]: " << d.siteId;
  LOG(INFO) << " [Language Id]: " << d.languageId;
  LOG(INFO) << " [Software Name]: " << d.productName;
  LOG(INFO) << " [Software Version]: " << d.productVersion;
  LOG(INFO) << " [Remote Path]: " << d.downloadUrl;
  LOG(INFO) << " [MD5 String]: " << d.md5;
  LOG(INFO) << " [Process Name]: " << d.processName;
  LOG(INFO) << " [Install Url]: " << d.installUrl;
  LOG(INFO) << " [Banner Url]: " << d.bannerUrl;
  LOG(INFO) << " [Licensefile Url]: " << d.licenceUrl;
  LOG(INFO) << " [Extra Download Url]: " << d.extraDownloadUrl;
  LOG(INFO) << " [Cnet Download Url]: " << d.cnetDownloadUrl;
  LOG(INFO) << " [MD5 Extra String]: " << d.md5Extra;
  LOG(INFO) << " [Downloader config]: " << d.downloaderConfig;
}

// Only stores the reply: the other fields and the state change when parseDownloadInfo runs. A
// nullopt reply makes that call return 0.
void CConfigure::setDownloadInfo(const std::string& queryUrl, std::optional<std::string> replyText) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.queryUrl = queryUrl;
  data_.replyText = std::move(replyText);
}

// Must not be called from code that already holds mutex_, as it locks it again.
ConfigureData CConfigure::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

void CConfigure::setState(int state) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.state = state;
}

std::string CConfigure::getQueryUrl() const { return read(&ConfigureData::queryUrl); }
std::optional<std::string> CConfigure::getReplyText() const { return read(&ConfigureData::replyText); }
int CConfigure::getState() const { return read(&ConfigureData::state); }
ConfigSource CConfigure::getSource() const { return read(&ConfigureData::source); }
int CConfigure::getDownloaderId() const { return read(&ConfigureData::downloaderId); }
int CConfigure::getDownloaderConfig() const { return read(&ConfigureData::downloaderConfig); }
int CConfigure::getInstallTimeout() const { return read(&ConfigureData::installTimeout); }
int64_t CConfigure::getFileSize() const { return read(&ConfigureData::fileSize); }
std::string CConfigure::getDownloadUrl() const { return read(&ConfigureData::downloadUrl); }
std::string CConfigure::getExtraDownloadUrl() const { return read(&ConfigureData::extraDownloadUrl); }
std::string CConfigure::getMd5() const { return read(&ConfigureData::md5); }
std::string CConfigure::getMd5Extra() const { return read(&ConfigureData::md5Extra); }
std::string CConfigure::getSha256() const { return read(&ConfigureData::sha256); }
std::string CConfigure::getProductName() const { return read(&ConfigureData::productName); }
std::string CConfigure::getProductVersion() const { return read(&ConfigureData::productVersion); }
std::string CConfigure::getProcessName() const { return read(&ConfigureData::processName); }
std::vector<std::string> CConfigure::getCandidateUrls() const { return read(&ConfigureData::candidateUrls); }
