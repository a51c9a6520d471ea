#include "update_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>

#include "tarvo/core/web_transport.hpp"
#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher {

namespace {

using Clock = std::chrono::steady_clock;

// Whole seconds of `d` for a failure text, rounded up.
std::string seconds_of(std::chrono::milliseconds d) {
  return std::to_string((d.count() + 999) / 1000);
}

struct Transfer {
  const UpdateGet* request = nullptr;
  CURL* easy = nullptr;
  std::optional<std::uint64_t> total;  // the current answer's announced length
  // The final answer's announced length, once a 2xx head ended: a redirect's own length says
  // nothing of how long the download may take.
  std::optional<std::uint64_t> announced;
  std::string body;
  std::uint64_t body_bytes = 0;  // of the current answer's body
  std::uint64_t received = 0;    // heads and bodies of every answer so far
  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> window_start;  // none: not connected yet
  std::uint64_t received_at_window_start = 0;
  std::optional<std::string> failure;  // ours, which ends the transfer
  bool failed_status = false;          // the body of an answer outside 2xx began: ended there

  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  // The most this answer's body may hold: the limit, or less when it announced less.
  std::uint64_t cap() const { return total ? std::min(*total, request->max_body) : request->max_body; }
  void too_large(std::uint64_t limit) {
    failure = std::string(request->body_name) + " is larger than " + std::to_string(limit) + " bytes";
  }

  // The whole-download limit: the final answer's announced length at the least speed and one window more (for
  // the connection and the last window), at most the longest download; that longest without a
  // length.
  std::chrono::milliseconds whole_limit() const {
    const UpdateBounds& b = request->bounds;
    if (!announced || b.min_speed == 0) return b.max_download_time;
    const std::uint64_t seconds = *announced / b.min_speed + (*announced % b.min_speed != 0 ? 1 : 0);
    const std::uint64_t cap_seconds = static_cast<std::uint64_t>(b.max_download_time.count()) / 1000 + 1;
    const std::chrono::milliseconds sized(static_cast<std::int64_t>(std::min(seconds, cap_seconds) * 1000));
    return std::min(sized + std::max(b.speed_window, std::chrono::milliseconds(0)), b.max_download_time);
  }

  // False (with the failure set) once the request has run past its whole-download limit, or a
  // window since the connection received less than the least speed asks.
  bool progressing(Clock::time_point now) {
    const UpdateBounds& b = request->bounds;
    if (now - started >= whole_limit()) {
      failure = std::string(request->body_name) + " did not arrive within " + seconds_of(whole_limit()) + " seconds";
      return false;
    }
    if (b.min_speed == 0 || b.speed_window.count() <= 0) return true;
    if (!window_start) {
      // The windows begin once the request can be sent: the connection and its handshake are
      // under the connect time-out.
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0 || received > 0) {
        window_start = now;
        received_at_window_start = received;
      }
      return true;
    }
    if (now - *window_start < b.speed_window) return true;
    const std::uint64_t least = b.min_speed * static_cast<std::uint64_t>(b.speed_window.count()) / 1000;
    if (received - received_at_window_start < least) {
      failure = std::string(request->body_name) + " arrived slower than " + std::to_string(b.min_speed) +
                " bytes per second over " + seconds_of(b.speed_window) + " seconds";
      return false;
    }
    window_start = now;
    received_at_window_start = received;
    return true;
  }
};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
  std::uint64_t value = 0;
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::optional<std::uint64_t>> content_length_header(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !same_ignoring_case(line.substr(0, colon), "content-length")) {
    return std::nullopt;
  }
  return decimal(trimmed(line.substr(colon + 1)));
}

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  transfer.received += line.size();
  // Each answer (a redirect, the final one) starts with its status line.
  if (line.starts_with("HTTP/")) {
    transfer.total.reset();
    transfer.body_bytes = 0;
  } else if (line == "\r\n" || line == "\n") {
    // An announced length past the limit fails before any of the body is read.
    const long status = transfer.status();
    if (status >= 200 && status <= 299 && transfer.total && *transfer.total > transfer.request->max_body) {
      transfer.too_large(transfer.request->max_body);
      return 0;
    }
    if (status >= 200 && status <= 299) transfer.announced = transfer.total;
  } else if (auto length = content_length_header(line)) {
    transfer.total = *length;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const long status = transfer.status();
  if (status < 200 || status > 299) {
    // Only the status of such an answer counts; its body, however long, is not waited for.
    transfer.failed_status = true;
    return 0;
  }
  const std::string_view chunk(data, size * count);
  transfer.received += chunk.size();
  // Refused before the chunk is kept, so the body never grows past its limit.
  if (const std::uint64_t cap = transfer.cap(); transfer.body_bytes + chunk.size() > cap) {
    transfer.too_large(cap);
    return 0;
  }
  if (transfer.request->write_body) {
    if (auto written = transfer.request->write_body(chunk); !written) {
      transfer.failure = std::move(written.error());
      return 0;
    }
  } else {
    try {
      transfer.body.append(chunk);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  transfer.body_bytes += chunk.size();
  if (transfer.request->on_chunk) transfer.request->on_chunk(chunk.size(), transfer.total);
  return chunk.size();
}

// Called by the client with every chunk and about once a second while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->progressing(Clock::now()) ? 0 : 1;
}

std::string client_text(CURLcode code, const char* detail) {
  std::string_view more = trimmed(detail);
  return more.empty() ? std::string(curl_easy_strerror(code)) : std::string(more);
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace

std::string status_with_reason(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::expected<UpdateAnswer, std::string> update_get(const UpdateGet& request) {
  (void)core::init_curl_library();
  const auto failed = [&](std::string text) {
    return std::unexpected(core::without_user_info_in(std::move(text), request.url));
  };
  core::CurlEasy easy(curl_easy_init());
  if (!easy) return failed("could not create an HTTP client");
  core::CurlList headers(
      curl_slist_append(nullptr, ("Accept: " + std::string(request.accept)).c_str()));
  if (!headers) return failed(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  const std::string agent = "tarvo-launcher-updater/" + std::string(app_context().version);

  Transfer transfer;
  transfer.request = &request;
  transfer.easy = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  CURLcode rc = CURLE_OK;
  const auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  core::WebClientSetup setup;
  setup.error_buffer = error_buffer;
  setup.connect_timeout = request.bounds.connect_timeout;
  setup.stall_timeout = request.bounds.stall_timeout;
  if (request.limit) setup.total_limit = std::max(*request.limit, std::chrono::milliseconds(1));
  setup.max_redirects = 10;
  // A redirect must not lead the updater off https.
  setup.redirect_protocols = "https";
  setup.ca_file = request.extra_ca_file.string();
  rc = core::set_up_web_client(e, setup);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_USERAGENT, agent.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  if (rc == CURLE_OK) rc = curl_easy_perform(e);
  if (transfer.failure) return failed(std::move(*transfer.failure));
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.failed_status)) {
    return failed(client_text(rc, error_buffer));
  }
  UpdateAnswer answer;
  answer.status = transfer.status();
  answer.body = std::move(transfer.body);
  return answer;
}

}  // namespace tarvo::launcher
