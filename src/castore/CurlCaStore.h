#pragma once
// Gives a libcurl handle the user's certificate store (castore::System()). With no
// store, the handle gets none either, not libcurl's built-in default: its secure
// requests fail (peer verification stays on) instead of trusting whatever is there.

#include <curl/curl.h>

#include "castore/CaStore.h"

namespace castore {

inline CURLcode UseSystemStore(CURL* handle, const Store& store = System()) {
  CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO, store.file.empty() ? nullptr : store.file.c_str());
  if (code == CURLE_OK)
    code = curl_easy_setopt(handle, CURLOPT_CAPATH, store.dir.empty() ? nullptr : store.dir.c_str());
  return code;
}

}  // namespace castore
