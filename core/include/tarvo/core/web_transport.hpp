#pragma once
// Rules that every HTTP client of the system keeps, whatever it fetches or sends: the engine's
// mirrors and the launcher's report web API alike. Any thread may call these.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::core {

// `url` with any "user:password@" in front of its host removed, for errors, logs and texts the
// player sees.
std::string without_user_info(std::string_view url);

// `text` (a client's failure message about `url`) with the URL's "user:password" removed
// wherever it shows.
std::string without_user_info_in(std::string text, std::string_view url);

// Sets on `easy` the transport rules: only http and https, also for a redirect that the caller
// may follow, and the peer's certificate and host name verified against the system's CA store.
// Returns the first failing setting's code, CURLE_OK when all took.
CURLcode set_verified_web_transport(CURL* easy);

// Sets on `easy` the engine's time bounds (kConnectTimeout, kStallTimeout of remote.hpp) for a
// client that runs a plain easy handle: the connect time-out, and a low-speed limit that ends the
// transfer once it has averaged under one byte per second for `stall_timeout` (whole seconds, at
// least 1), whether it waits for the answer's head or inside its body. Returns the first failing
// setting's code, CURLE_OK when all took.
CURLcode set_transfer_bounds(CURL* easy, std::chrono::milliseconds connect_timeout,
                             std::chrono::milliseconds stall_timeout);

// libcurl's process-wide set-up, run once before the first handle of any client; its result.
CURLcode init_curl_library();

// Owners of libcurl handles.
struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

}  // namespace tarvo::core
