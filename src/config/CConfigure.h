#pragma once
// The product configuration record: which product, site and language this build
// serves, where its installer comes from and what it must look like. Filled either
// from the embedded configuration (configure/configure.xml of the skin archive) or
// from the update service's download information.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum ConfigSource { None = 0, Remote = 1, EmbeddedFile = 2 };

// A layout's configuration labels, found by name. The window toolkit's control tree
// provides one; until a window exists, ArchiveLabelSource reads configure.xml.
class ILabelSource {
 public:
  virtual ~ILabelSource() = default;
  virtual std::optional<std::string> LabelText(const std::string& name) const = 0;
};

// The labels of configure.xml, looked up by their name and text attributes (as the
// toolkit does). A file that is missing or not XML has no labels.
class ArchiveLabelSource : public ILabelSource {
 public:
  explicit ArchiveLabelSource(const std::string& xml);
  // configure/configure.xml of the process's skin archive.
  static ArchiveLabelSource FromSkinArchive();
  std::optional<std::string> LabelText(const std::string& name) const override;
  bool empty() const { return labels_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> labels_;
};

// configure.xml read the way start-up pre-reads it: root, its first child element,
// then that element's children in order; each child's first attribute value is the
// key and its second the text (names play no part). nullopt when the text is not
// XML or the root or its first child is missing.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadConfigureLabels(const std::string& xml);

// The Filesize of a layout's configuration labels; 0 when missing, not a number or not
// positive.
int64_t EmbeddedFileSize(const ILabelSource& layout);

// True when the text ends with ".exe" or is at most three characters long.
bool EndsWithExe(const std::string& text);

// Every field of the record, copied out at once for readers on other threads.
struct ConfigureData {
  int state = 1;  // 1 not loaded, 2 loaded
  ConfigSource source = None;
  int64_t fileSize = 0;
  int downloaderId = 0;
  int softwareId = 0;
  int siteId = 0;
  int languageId = 0;
  int downloaderType = 3;
  int downloaderConfig = 0;
  int installTimeout = 240;  // seconds
  std::string productName;
  std::string productVersion;
  std::string downloadUrl;
  std::string md5;
  std::string processName;
  std::string installUrl;
  std::string bannerUrl;
  std::string licenceUrl;
  std::string extraDownloadUrl;
  std::vector<std::string> candidateUrls;
  std::string md5Extra;
  std::string cnetDownloadUrl;
  // The installer's SHA-256 (hex); when present it decides whether the file may run.
  std::string sha256;
  std::string queryUrl;
  std::optional<std::string> replyText;  // the "<Downloader>" element of the last reply
};

class CConfigure {
 public:
  static constexpr size_t MAX_PRODUCT_NAME_CHARS = 259;
  static constexpr int EMBEDDED_DEFAULT_INSTALL_TIMEOUT = 242;

  CConfigure(int downloaderId, int languageId, int siteId);

  // Fills the record from a layout's configuration labels.
  void loadFromLayout(const ILabelSource& layout, bool markLoaded);
  // The same from configure.xml of the process's skin archive.
  void loadFromLayout(bool markLoaded);
  // Fills the record from the stored reply text; 1 when filled, 0 otherwise.
  int parseDownloadInfo();
  // Writes the record to the log.
  void printContent() const;

  // The download-information fetch hands over what it asked and what it got. The
  // record's lock keeps this apart from a parse or an embedded fill.
  void setDownloadInfo(const std::string& queryUrl, std::optional<std::string> replyText);
  std::string getQueryUrl() const;
  std::optional<std::string> getReplyText() const;

  ConfigureData snapshot() const;
  int getState() const;
  // The pipeline sets the record back to "not loaded" when it found no usable URL.
  void setState(int state);
  ConfigSource getSource() const;
  int getDownloaderId() const;
  int getDownloaderConfig() const;
  int getInstallTimeout() const;
  int64_t getFileSize() const;
  std::string getDownloadUrl() const;
  std::string getExtraDownloadUrl() const;
  std::string getMd5() const;
  std::string getMd5Extra() const;
  std::string getSha256() const;
  std::string getProductName() const;
  std::string getProductVersion() const;
  std::string getProcessName() const;
  std::vector<std::string> getCandidateUrls() const;

 private:
  template <class T>
  T read(T ConfigureData::*field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.*field;
  }
  void appendCandidate(const std::string& url);  // caller holds the lock

  mutable std::mutex mutex_;
  ConfigureData data_;
};
