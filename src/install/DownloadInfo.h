#pragma once
// The update service's download information: the request URL, the "<Downloader>"
// element of its reply, and the fetch that stores both in the configuration record.
#include <mutex>
#include <optional>
#include <string>

class CConfigure;

namespace install {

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
void getDownloadInfoXml(CConfigure& configure, bool sync, bool testEnv, float osVersion, const std::string& osName,
                        std::mutex* storeLock = nullptr);

}  // namespace install
