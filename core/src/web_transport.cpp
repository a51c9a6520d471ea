/*
 * Sets up libcurl handles and removes credentials from URLs. without_user_info drops the user-info
 * part of a URL's authority. without_user_info_in erases that same part from free text such as an
 * error message. The setters limit protocols to HTTP and HTTPS, require certificate checks, and
 * apply connect, stall and total time bounds. Each setter stops at the first option libcurl
 * rejects and returns that code.
 */
#include "tarvo/core/web_transport.hpp"

#include <algorithm>
#include <cstdint>

namespace tarvo::core {

std::string without_user_info(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  // The authority ends at the first /, ? or #. An @ after that point belongs to the path or query
  // and is kept.
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::string_view host_part = url.substr(authority, authority_end == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : authority_end - authority);
  const std::size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += url.substr(authority + at + 1);
  return out;
}

std::string without_user_info_in(std::string text, std::string_view url) {
  const std::string shown = without_user_info(url);
  if (shown.size() == url.size()) return text;
  const std::size_t authority = url.find("://") + 3;
  const std::string_view user_info = url.substr(authority, url.size() - shown.size() - 1);
  // With an empty user info (a bare @), there is nothing to search for, and the text is returned
  // unchanged.
  if (user_info.empty()) return text;
  for (std::size_t at = text.find(user_info); at != std::string::npos; at = text.find(user_info, at)) {
    std::size_t length = user_info.size();
    // The @ after each match is erased too, when present. The next search starts at the same
    // position, because the text has shifted left.
    if (at + length < text.size() && text[at + length] == '@') ++length;
    text.erase(at, length);
  }
  return text;
}

CURLcode set_verified_web_transport(CURL* easy) {
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl's defaults already, set anyway so no build option or later change can loosen them.
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  return rc;
}

CURLcode set_transfer_bounds(CURL* easy, std::chrono::milliseconds connect_timeout,
                             std::chrono::milliseconds stall_timeout) {
  // Rounds the stall time up to whole seconds, with a floor of 1: 1500 ms gives 2, and 0 gives 1.
  // A transfer slower than 1 byte per second for that long is aborted.
  const auto stall_seconds = std::max<std::int64_t>(1, (stall_timeout.count() + 999) / 1000);
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_seconds));
  return rc;
}

CURLcode set_up_web_client(CURL* easy, const WebClientSetup& setup) {
  CURLcode rc = CURLE_OK;
  // Each option is set only while all earlier ones succeeded, so rc keeps the first failure.
  const auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  if (setup.error_buffer != nullptr) set(CURLOPT_ERRORBUFFER, setup.error_buffer);
  if (rc == CURLE_OK) rc = set_verified_web_transport(easy);
  // Set after set_verified_web_transport, so it replaces the http,https redirect list that call
  // sets.
  if (setup.redirect_protocols != nullptr) set(CURLOPT_REDIR_PROTOCOLS_STR, setup.redirect_protocols);
  set(CURLOPT_FOLLOWLOCATION, setup.max_redirects > 0 ? 1L : 0L);
  if (setup.max_redirects > 0) set(CURLOPT_MAXREDIRS, setup.max_redirects);
  if (!setup.ca_file.empty()) set(CURLOPT_CAINFO, setup.ca_file.c_str());
  if (setup.stall_timeout) {
    if (rc == CURLE_OK) {
      // Without a connect timeout, 0 is passed, which libcurl treats as its default connect
      // timeout.
      rc = set_transfer_bounds(easy, setup.connect_timeout.value_or(std::chrono::milliseconds(0)), *setup.stall_timeout);
    }
  } else if (setup.connect_timeout) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup.connect_timeout->count()));
  }
  if (setup.total_limit) set(CURLOPT_TIMEOUT_MS, static_cast<long>(setup.total_limit->count()));
  return rc;
}

CURLcode init_curl_library() {
  // The function-local static runs curl_global_init once per process. Every later call returns
  // that first result, even when it was a failure.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

}  // namespace tarvo::core
