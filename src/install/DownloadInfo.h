#pragma once
// The update service's download information: the request URL, the "<Downloader>"
// element of its reply, and the fetch that stores both in the configuration record.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/WebPage.h"
#include "platform/Session.h"

class CConfigure;

namespace install {

// Flow-error labels of a web page, and of an empty reply, where a file or the download
// information was expected.
inline constexpr const char* WEB_PAGE_LABEL = "DL033";
inline constexpr const char* EMPTY_FILE_LABEL = "DL034";

// Sites served by the China domain of the update service.
bool IsChinaSite(int siteId);

// "<endpoint>/queryDownloader?LanguageId=..&SoftWareID=..&SiteID=..[&package_type=5]";
// region receives "test", "cn" or "com" for the log.
std::string DownloadInfoUrl(int languageId, int downloaderId, int siteId, bool testEnv, float osVersion,
                            std::string& region);

// From the first "<Downloader>" to the end of the first "</Downloader>" after it.
std::optional<std::string> CutDownloaderElement(const std::string& body);

// One request to the update service; stores the query URL and, when the reply holds a
// "<Downloader>" element, the reply text. Does not parse. Events: "DL003" (host not
// resolved), "DL002" (time-out), and the elapsed seconds as "SyncGetCbsTime" or
// "AsyncGetCbsTime". storeLock (when given) is held while the results are stored.
// Returns what the reply was when it was a web page or empty instead of the download
// information (logged, with its flow-error label "DL033" or "DL034").
web_page::Kind getDownloadInfoXml(const std::shared_ptr<platform::Session>& session, CConfigure& configure, bool sync,
                                  bool testEnv, float osVersion, const std::string& osName,
                                  std::mutex* storeLock = nullptr);

}  // namespace install
