// libcurl's process-wide set-up, shared by every library that makes HTTP requests. Header only: its
// users link libcurl, base does not.
#pragma once
#include <curl/curl.h>

namespace orvane::base {

// Runs curl_global_init once per process, before the first easy handle; later calls do nothing.
// curl_global_init is not thread-safe in older libcurl, so the once-only guard is a function-local
// static (one for the whole program: the function is inline).
inline void ensure_curl_global() {
    static const bool once = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)once;
}

}  // namespace orvane::base
