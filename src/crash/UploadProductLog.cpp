#include "crash/UploadProductLog.h"

#include <curl/curl.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/BoundedText.h"
#include "platform/Endpoints.h"
#include "platform/Logging.h"

namespace crash {
namespace {

// A service that stops answering would keep the hidden uploading copy alive for
// good; a transfer slower than this for this long is given up.
constexpr long LOW_SPEED_BYTES = 1;
constexpr long LOW_SPEED_SECONDS = 60;
constexpr size_t MAX_REPLY_BYTES = 64 * 1024;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void AddTextPart(curl_mime* form, const char* name, const std::string& value) {
  // The form owns the part, and libcurl copies the value, so the string need not outlive this
  // call. The explicit size keeps embedded NUL bytes.
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, name);
  curl_mime_data(part, value.data(), value.size());
}

}  // namespace

std::string GeneratedUploadName(const std::string& localPath, const platform::LocalTime& t) {
  // Only a dot of the file name itself starts an extension: a dot in a folder name
  // would put a path into the upload name.
  auto slash = localPath.rfind('/');
  auto dot = localPath.rfind('.');
  // For "/a.b/log" the last dot (2) lies before the last slash (4), so the result is ".tmp";
  // "/a.b/log.zip" gives ".zip".
  std::string extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? localPath.substr(dot) : ".tmp";
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "NoName_%.4d%.2d%.2d%.2d%.2d%.2d%.3d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return stamp + extension;
}

int UploadProductLog(const std::string& localPath, const std::string& uploadName, const std::string& productId,
                     const std::string& version, const std::string& catalogue,
                     std::shared_ptr<platform::Session> session) {
  if (localPath.size() < 5) return -1;
  session = platform::SessionOr(std::move(session));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    std::cerr << "Failed to initialize cURL" << std::endl;
    return -2;
  }
  session->UseCertificates(curl.get());
  const std::string fileName = uploadName.empty() ? GeneratedUploadName(localPath, platform::LocalNow()) : uploadName;

  std::unique_ptr<curl_mime, CurlDeleter> form(curl_mime_init(curl.get()));
  curl_mimepart* file = curl_mime_addpart(form.get());
  curl_mime_name(file, "file");
  curl_mime_filedata(file, localPath.c_str());
  curl_mime_filename(file, fileName.c_str());
  AddTextPart(form.get(), "product_id", productId);
  AddTextPart(form.get(), "version", version);
  if (!catalogue.empty()) AddTextPart(form.get(), "catalogue", catalogue);

  curl_slist* headers = curl_slist_append(nullptr, "content-type:multipart/form-data");
  headers = curl_slist_append(headers, "Accept:*/*");
  std::unique_ptr<curl_slist, CurlDeleter> headerList(headers);

  const std::string url = platform::Endpoint("log_upload");
  // The service answers with a short status text.
  platform::BoundedText response(MAX_REPLY_BYTES);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &platform::BoundedText::Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, LOW_SPEED_SECONDS);

  CURLcode rc = session->Perform(curl.get(), url, [&] { response.Clear(); });
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  std::cout << "Response from server:\n" << response.text << std::endl;
  if (rc != CURLE_OK) LOG(INFO) << " log upload failed: " << curl_easy_strerror(rc);
  return rc == CURLE_OK && status == 200 ? 0 : -3;
}

}  // namespace crash
