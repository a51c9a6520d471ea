#pragma once
// Rules that every HTTP client of the system keeps, whatever it fetches or sends: the engine's
// mirrors and the launcher's report web API alike. Any thread may call these.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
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

// How one client bounds and routes its transfers. What a client leaves out stays libcurl's default.
struct WebClientSetup {
  // CURL_ERROR_SIZE bytes owned by the client, where libcurl writes its detailed message; none
  // when null.
  char* error_buffer = nullptr;
  // Time to connect; none: libcurl's default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The low-speed bound of set_transfer_bounds (with connect_timeout). A client that watches
  // progress itself (the engine's multi loop) leaves it out.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // The whole transfer's time limit; none (or 0, as libcurl reads it): no limit.
  std::optional<std::chrono::milliseconds> total_limit;
  // Redirects followed, at most this many; 0 follows none.
  long max_redirects = 0;
  // Narrower than "http,https" for where a redirect may lead ("https"); null keeps both.
  const char* redirect_protocols = nullptr;
  // A CA bundle used in place of the system's store (tests); empty: the system's.
  std::string ca_file;
};

// The one set-up of every HTTP client handle of the system (the engine's mirrors, the report web
// API, the self-update): no signals (clients run on worker threads), the transport rules of
// set_verified_web_transport, the time bounds and redirects of `setup`. Proxies are libcurl's
// from the environment (http_proxy, https_proxy, no_proxy), for every client alike. The caller
// adds what its requests carry (URL, headers, callbacks). Returns the first failing setting's
// code, CURLE_OK when all took. Any thread, on a handle that thread owns.
CURLcode set_up_web_client(CURL* easy, const WebClientSetup& setup);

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
