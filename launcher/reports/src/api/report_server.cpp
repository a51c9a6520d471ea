/*
 * Sends report forms to the report web API through libcurl and turns every outcome into a
 * ReportAnswer. send_report_form first checks the endpoint against the https rule, then calls
 * send_report_request, and calls it once more when the first attempt failed before the body was
 * handed over whole. send_report_request parses the URL and sets up a fresh easy handle with
 * headers, a size-capped body sink and a progress callback that polls the cancel flag. A failed
 * transfer is classified by its connect time and the bytes uploaded; a completed one goes to
 * judge_answer. The callbacks reach their per-transfer state only through the AnswerBody and the
 * cancel control passed as user pointers.
 */
#include "report_server.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "tarvo/core/log.hpp"
#include "tarvo/core/web_transport.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kLogTarget = "tarvo_launcher::report";

// Owns a string that libcurl allocated and frees it on scope exit, so the early returns in
// allowed_endpoint leak neither the scheme nor the host.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// Lowers each byte through unsigned char, since tolower of a negative char is undefined; strings
// of different lengths are never equal.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a parsed endpoint may carry report keys: https anywhere, http only to this computer.
bool allowed_endpoint(CURLU* url) {
  CurlText scheme;
  CurlText host;
  if (curl_url_get(url, CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) return false;
  if (same_ignoring_case(scheme.text, "https")) return true;
  if (!same_ignoring_case(scheme.text, "http")) return false;
  if (curl_url_get(url, CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return false;
  const std::string_view name = host.text;
  return name == "127.0.0.1" || name == "[::1]" || same_ignoring_case(name, "localhost");
}

// Per-transfer sink state; too_large records that the cap, and no other error, stopped the write.
struct AnswerBody {
  std::uint64_t limit = 0;
  std::string bytes;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<AnswerBody*>(user);
  // Refused before the block is kept, so the body never grows past its limit.
  if (body.bytes.size() + size * count > body.limit) {
    body.too_large = true;
    // Returning fewer bytes than offered makes libcurl abort the transfer. Example: with a limit
    // of 1,048,576 and 1,048,000 bytes kept, a 1,000-byte block makes 1,049,000, which is over the
    // limit, so it is refused whole.
    return 0;
  }
  try {
    body.bytes.append(data, size * count);
  } catch (const std::bad_alloc&) {
    // An allocation failure also aborts the transfer but leaves too_large false, so it is reported
    // as a transfer failure rather than TooLarge.
    return 0;
  }
  return size * count;
}

// Polled by libcurl during the transfer (about once a second while it only waits): a raised
// cancel aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const core::TransferControl*>(user);
  // Without a cancel control the transfer is never aborted here; a nonzero return makes libcurl
  // stop the transfer.
  return cancel != nullptr && cancel->cancelled() ? 1 : 0;
}

// What the client says went wrong: its detailed message when it has one, else the code's text.
std::string client_text(CURLcode code, const char* detail) {
  std::string_view more(detail);
  while (!more.empty() && std::isspace(static_cast<unsigned char>(more.back()))) more.remove_suffix(1);
  // Trailing blanks and line feeds are trimmed; an error buffer that is empty or holds only blanks
  // falls back to the generic text of the code.
  return more.empty() ? std::string(curl_easy_strerror(code)) : std::string(more);
}

}  // namespace

ReportAnswer judge_answer(long status, const std::string& body) {
  auto parsed = core::json::parse<core::json::Value>(body);
  // A body that is not JSON becomes a default Value, so the lookups below find nothing and the
  // message stays empty.
  const core::json::Value value = parsed ? std::move(*parsed) : core::json::Value();
  if (status == 404) return std::unexpected(ReportServerError::unknown_report());
  if (status >= 200 && status <= 299 && value.is_object()) {
    const core::json::Value* error = value.find("error");
    const bool* flag = error != nullptr ? error->as_bool() : nullptr;
    // Success needs "error" to be present and exactly boolean false: 200 with {"error":false}
    // succeeds, while 200 with {} or {"error":"false"} becomes Answered(200, "").
    if (flag != nullptr && !*flag) return value;
  }
  std::string message;
  if (const core::json::Value* m = value.find("message")) {
    if (const std::string* text = m->as_string()) message = *text;
  }
  return std::unexpected(
      ReportServerError::answered(static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)), std::move(message)));
}

namespace {

// Parses the endpoint; a parse failure is the client's text.
std::expected<core::CurlUrl, std::string> parse_endpoint(const std::string& url) {
  core::CurlUrl parsed(curl_url());
  // A null handle from curl_url is reported as out of memory.
  if (!parsed) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  return parsed;
}

// The https rule of report endpoints, judged before anything is sent.
bool refused_by_https_rule(const std::string& url) {
  auto parsed = parse_endpoint(url);
  // An unparsable URL is not refused here; send_report_request then reports it as Unreachable,
  // with the parser's text.
  return parsed && !allowed_endpoint(parsed->get());
}

}  // namespace

ReportServerError ReportServerError::unreachable(std::string client_text) {
  return ReportServerError(Kind::Unreachable, std::move(client_text), 0);
}

ReportServerError ReportServerError::no_answer(std::string client_text, bool delivered, bool timed_out) {
  ReportServerError error(Kind::NoAnswer, std::move(client_text), 0);
  // The flags are set after construction because the private constructor takes only kind, text,
  // status and limit.
  error.delivered_ = delivered;
  error.timed_out_ = timed_out;
  return error;
}

ReportServerError ReportServerError::cancelled(bool delivered) {
  ReportServerError error(Kind::Cancelled, {}, 0);
  error.delivered_ = delivered;
  return error;
}

ReportServerError ReportServerError::refused_address(std::string_view url) {
  ReportServerError error(Kind::Unreachable,
                          fmt::format("the report server's address {} is refused: reports go only over https, or over "
                                      "http to this computer (localhost, 127.0.0.1 or ::1)",
                                      core::without_user_info(url)),
                          0);
  // Kind stays Unreachable, so address_refused_ alone tells this case apart. send_report_form
  // checks the rule before the first attempt, so this error is never retried.
  error.address_refused_ = true;
  return error;
}

ReportServerError ReportServerError::unknown_report() { return ReportServerError(Kind::UnknownReport, {}, 0); }

ReportServerError ReportServerError::answered(std::uint16_t status, std::string message) {
  return ReportServerError(Kind::Answered, std::move(message), status);
}

ReportServerError ReportServerError::too_large(std::uint64_t limit) {
  return ReportServerError(Kind::TooLarge, {}, 0, limit);
}

std::string ReportServerError::display() const {
  switch (kind_) {
    case Kind::Unreachable: return fmt::format("Couldn't reach the report server ({})", text_);
    case Kind::NoAnswer:
      if (delivered_) return fmt::format("The report server did not answer ({})", text_);
      return fmt::format("The connection to the report server broke off while sending ({})", text_);
    case Kind::Cancelled:
      if (delivered_) return "The request to the report server was cancelled after it was sent whole, before any answer";
      return "The request to the report server was cancelled";
    case Kind::UnknownReport: return "The report server doesn't know this report";
    case Kind::Answered:
      if (text_.empty()) return fmt::format("The report server answered {}", status_);
      return fmt::format("The report server answered {}: {}", status_, text_);
    case Kind::TooLarge: return fmt::format("The report server's answer is larger than {} bytes", limit_);
  }
  // Reached only for a kind_ value outside the enumerators.
  return {};
}

ReportAnswer send_report_request(const ReportRequest& request) {
  (void)core::init_curl_library();
  const auto unreachable = [&](std::string text) {
    return std::unexpected(ReportServerError::unreachable(core::without_user_info_in(std::move(text), request.url)));
  };
  auto endpoint = parse_endpoint(request.url);
  if (!endpoint) return unreachable(std::move(endpoint.error()));
  if (!allowed_endpoint(endpoint->get())) return std::unexpected(ReportServerError::refused_address(request.url));
  // A cancel raised before the call ends the request before any client is created or connection
  // made.
  if (request.cancel && request.cancel->cancelled()) return std::unexpected(ReportServerError::cancelled());

  core::CurlEasy easy(curl_easy_init());
  if (!easy) return unreachable("could not create an HTTP client");
  // Content-Type is the one header of ours; an empty "Expect:" keeps libcurl from holding the
  // body back for a 100-continue that a plain server never sends.
  core::CurlList headers;
  for (const std::string& line : {"Content-Type: " + request.form.content_type, std::string("Expect:")}) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return unreachable(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    (void)headers.release();
    // curl_slist_append returns the head of the grown list, which still contains the old nodes, so
    // the old head is released rather than freed before the new one is taken. When appending
    // fails, the old list stays owned and is freed.
    headers.reset(grown);
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  AnswerBody body{request.answer_limit, {}, false};
  CURL* e = easy.get();
  CURLcode rc = CURLE_OK;
  // After the first failing option, set skips the rest and keeps that code in rc, so the transfer
  // is never performed.
  const auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  core::WebClientSetup setup;
  setup.error_buffer = error_buffer;
  // No redirects: the address checked above is the one used.
  setup.total_limit = request.time_limit;
  // The result of set_up_web_client seeds rc, so a failure there also skips every later option.
  rc = core::set_up_web_client(e, setup);
  set(CURLOPT_CURLU, endpoint->get());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, request.form.body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form.body.size()));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &body);
  // An announced length past the limit ends the request before the body is read.
  set(CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<std::uint64_t>(request.answer_limit, std::numeric_limits<curl_off_t>::max())));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(request.cancel.get()));
  // CURLOPT_POSTFIELDS does not copy the body, so request.form.body must stay alive until perform
  // returns; it is held by the caller's request for the whole call.
  if (rc == CURLE_OK) rc = curl_easy_perform(e);
  const auto handed_over = [&] {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    return uploaded;
  };
  const auto whole = [&](curl_off_t uploaded) {
    return static_cast<std::uint64_t>(uploaded) >= request.form.body.size();
  };
  // Cancel counts only when the transfer failed; a transfer that completed despite a late cancel
  // is judged normally.
  if (request.cancel && request.cancel->cancelled() && rc != CURLE_OK) {
    // A cancel while waiting for the answer does not take back what the server read.
    return std::unexpected(ReportServerError::cancelled(whole(handed_over())));
  }
  // Checked before the generic failure because a refused write makes perform fail with a write
  // error.
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(ReportServerError::too_large(request.answer_limit));
  }
  if (rc != CURLE_OK) {
    // Where the request stopped decides what the player is told and whether it may be sent
    // again: a connection never made is the network's; a body handed over whole may be on the
    // server already.
    curl_off_t connect_us = 0;
    curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_us);
    const curl_off_t uploaded = handed_over();
    const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    const bool connected = connect_us > 0 || uploaded > 0;
    // Examples: no connect time and nothing uploaded gives Unreachable; connected with 0 bytes
    // uploaded and no timeout also gives Unreachable; a timeout with 0 bytes gives NoAnswer, not
    // delivered; 500 of 2,000 bytes and a reset give NoAnswer, not delivered; 2,000 of 2,000 bytes
    // then a timeout give NoAnswer, delivered.
    if (!connected || (uploaded == 0 && !timed_out)) return unreachable(client_text(rc, error_buffer));
    return std::unexpected(ReportServerError::no_answer(
        core::without_user_info_in(client_text(rc, error_buffer), request.url), whole(uploaded), timed_out));
  }
  long status = 0;
  // status stays 0 if libcurl recorded no response code, which judge_answer then reports as
  // Answered(0).
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return judge_answer(status, body.bytes);
}

ReportAnswer send_report_form(const ReportRequest& request) {
  if (refused_by_https_rule(request.url)) {
    return std::unexpected(ReportServerError::refused_address(request.url));
  }
  ReportAnswer first = send_report_request(request);
  if (first) return first;
  const ReportServerError& failed = first.error();
  // The retry is chosen only when the body surely was not handed over whole. Checking cancel again
  // keeps a cancel raised during the first attempt from starting a second.
  const bool again = failed.kind() == ReportServerError::Kind::Unreachable ||
                     (failed.kind() == ReportServerError::Kind::NoAnswer && !failed.delivered());
  if (!again || (request.cancel && request.cancel->cancelled())) return first;
  // The logged text is the client's text with the URL's user-info removed; the form body, which
  // holds the key, is never logged.
  core::log::info(kLogTarget, "report server unreachable ({}), trying once more", first.error().client_text());
  return send_report_request(request);
}

ReportAnswer post_ticket_form(const ReportApi& api, std::string_view report_id, std::string_view key,
                              const RandomHex& random) {
  MultipartForm form = new_multipart_form(random);
  multipart_text_part(form, "reportId", report_id);
  multipart_text_part(form, "key", key);
  // answer_limit and cancel keep their defaults, so only the 20-second limit ends this request.
  return send_report_form(ReportRequest{kStatusTimeLimit, api.status, multipart_end(std::move(form))});
}

std::string report_number_from_answer(const core::json::Value& upload_answer, std::string_view built_id) {
  if (const core::json::Value* id = upload_answer.find("reportId")) {
    // Falls back to built_id when "reportId" is absent, is not a string, or fails
    // is_report_number.
    if (const std::string* text = id->as_string(); text != nullptr && is_report_number(*text)) return *text;
  }
  return std::string(built_id);
}

}  // namespace tarvo::launcher
