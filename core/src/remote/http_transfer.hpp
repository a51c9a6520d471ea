#pragma once
// Pieces of the mirror source shared by its files: request URLs and one HTTP attempt.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "body_limits.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/web_transport.hpp"

namespace tarvo::core::remote_detail {

using core::without_user_info;

// The mirror's base URL without its trailing slashes, "/", the path with every byte outside
// A-Z a-z 0-9 - . _ ~ / percent-encoded, then "?t=<wall-clock ms>" when `no_cache_ms` is given.
std::string request_url(std::string_view base, std::string_view path, const std::uint64_t* no_cache_ms);

// Milliseconds since 1970 on the wall clock (0 before 1970).
std::uint64_t wall_clock_ms();

// A multi handle and the easy handle of its current attempt. Settings that never change are
// applied once, to a template that never transfers; each attempt gets a fresh copy of it, so no
// state of an earlier answer reaches the next (libcurl 7.88 unfolds a folded first header line
// of an answer into the last header of the previous answer on the same handle, after freeing
// it). Connections stay cached in the multi handle between attempts and fetches. One thread at a
// time.
class HttpTransfer {
 public:
  // Empty pointer and the library's text when a handle cannot be made.
  static std::unique_ptr<HttpTransfer> make(const MirrorOptions& options, std::string& failure);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // The easy handle of a new attempt, replacing the previous one; null when it cannot be made.
  CURL* begin_attempt();
  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }
  curl_slist* headers(bool no_cache) const { return no_cache ? no_cache_headers_ : plain_headers_; }
  char* error_buffer() { return error_buffer_; }

 private:
  HttpTransfer() = default;
  CURL* template_ = nullptr;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* plain_headers_ = nullptr;
  curl_slist* no_cache_headers_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

struct AttemptSettings {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds stall_timeout;
  // The least speed of this attempt over each window (kLeastSpeed); 0 for either: no such rule.
  std::uint64_t least_speed;
  std::chrono::milliseconds speed_window;
  BodyLimits limits;
  Clock& clock;
  BandwidthLimiter* limiter;  // null: no limit
};

// What one attempt did besides its result.
struct AttemptTally {
  std::int64_t bytes = 0;  // reported to the progress callback, to be given back on failure
  bool too_slow = false;   // it failed for receiving less than the least speed
};

// One GET of `url` (the request URL, credentials included) on the calling thread. Reports every
// kept block to `progress` and adds it to `tally.bytes`, so the caller can give a failed
// attempt's bytes back. Errors: Cancelled, HttpStatus, Download (transport, time-out, a body of
// the wrong length, slower than the least speed, which also sets `tally.too_slow`), Integrity
// (a body announced or received longer than the caller expects), InvalidData (body over the
// source's limit). A body is never kept past either limit.
Result<Bytes> http_get(HttpTransfer& transfer, const std::string& url, bool no_cache, const TransferControl& control,
                       const ProgressDelta& progress, AttemptTally& tally, const AttemptSettings& settings);

}  // namespace tarvo::core::remote_detail
