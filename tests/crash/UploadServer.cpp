/*
 * Receives uploads on a background thread, records each as headers plus parts, and unpacks ZIP
 * bytes for comparison through libzip. The constructor binds, registers the handler, starts the
 * thread and waits for it, so Url() is usable at once. Handler and test share the request list
 * under a mutex and the status through an atomic.
 */
#include "UploadServer.h"

#include <zip.h>

#include <chrono>

namespace crash_test {

UploadServer::UploadServer() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  server_.Post("/v1/productLogUpload",
               [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                 UploadRequest seen;
                 seen.headers = req.headers;
                 if (req.is_multipart_form_data()) {
                   reader(
                       [&](const httplib::MultipartFormData& part) {
                         // A part's header arrives before its data, so the entry is opened empty
                         // here and filled below, possibly in several chunks.
                         seen.parts.push_back({part.name, part.filename, ""});
                         return true;
                       },
                       [&](const char* data, size_t n) {
                         seen.parts.back().content.append(data, n);
                         return true;
                       });
                 } else {
                   // Other bodies are read and dropped; the request is still recorded, with no
                   // parts.
                   reader([](const char*, size_t) { return true; });
                 }
                 {
                   // Recorded before the answer is filled in, so a client that has its reply finds
                   // the request in the list.
                   std::lock_guard lock(mutex_);
                   requests_.push_back(std::move(seen));
                 }
                 res.status = status_.load();
                 res.set_content("{\"code\":0}", "application/json");
               });
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waits at most 5000 sleeps of one millisecond, so a server that fails to start cannot hang the
  // test.
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UploadServer::~UploadServer() {
  // Stopping makes the listen call return, which lets the join finish. The thread uses members
  // through this and must end before they are destroyed.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string UploadServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/productLogUpload"; }

std::vector<UploadRequest> UploadServer::Requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test can inspect it while new requests arrive.
  return requests_;
}

std::vector<ZipEntry> ListZip(const std::string& bytes) {
  std::vector<ZipEntry> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller; bytes must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // The archive owns the source only after a successful open. Unreadable bytes give an empty
    // list, just like an archive without entries.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry entry{st.name, std::string(st.size, '\0'), st.comp_method};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file) {
      zip_fread(file, entry.content.data(), st.size);
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  zip_error_fini(&error);
  return entries;
}

}  // namespace crash_test
