#pragma once
// Requests to the report web API: one multipart POST per attempt, the answer judged the same
// way for every endpoint, and one retry when the server could not be reached or the request's
// body could not be handed over whole (never once it was: the server may hold it). A request blocks
// its thread for up to its time limit per attempt: callers run it on a worker thread, never on
// the UI thread. Nothing is shared between requests, so several may run at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "multipart_form.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/launcher/app/config.hpp"

namespace tarvo::launcher {

// Time limits of the whole request (connecting, sending, receiving) per endpoint.
inline constexpr std::chrono::seconds kUploadTimeLimit{120};
inline constexpr std::chrono::seconds kStatusTimeLimit{20};
inline constexpr std::chrono::seconds kAnswerTimeLimit{120};
// Largest answer body kept from any endpoint; the answers are small JSON objects.
inline constexpr std::uint64_t kReportAnswerLimit = 1'048'576;

// Why a report request failed; display() is the text the player reads.
class ReportServerError {
 public:
  enum class Kind : std::uint8_t { Unreachable, NoAnswer, UnknownReport, Answered, TooLarge, Cancelled };

  // No connection to the server (its name not found, the connection refused or not made in
  // time): the HTTP client's text (no user-info of the URL in it).
  static ReportServerError unreachable(std::string client_text);
  // Connected, but no complete answer: the client's text; `delivered` when the whole body had
  // been handed over (the server may hold the request), `timed_out` when the time limit ended it.
  static ReportServerError no_answer(std::string client_text, bool delivered, bool timed_out);
  // The caller's cancel stopped the request; `delivered` when the whole body had been handed
  // over by then (the server may hold the request though its answer never came).
  static ReportServerError cancelled(bool delivered = false);
  // Unreachable before any connection: `url` breaks the https rule. Its client text is the
  // player's sentence naming the address (without user-info) and the rule.
  static ReportServerError refused_address(std::string_view url);
  // The server answered 404.
  static ReportServerError unknown_report();
  // Any other answer that is not a success; `message` may be empty.
  static ReportServerError answered(std::uint16_t status, std::string message);
  // The answer's body, announced or received, passed the request's limit of `limit` bytes.
  static ReportServerError too_large(std::uint64_t limit);

  Kind kind() const { return kind_; }
  const std::string& client_text() const { return text_; }
  std::uint16_t status() const { return status_; }
  const std::string& message() const { return text_; }
  std::uint64_t limit() const { return limit_; }
  // Whether the address was refused by the https rule (client_text() then says so).
  bool address_refused() const { return address_refused_; }
  // NoAnswer, Cancelled: the whole request body had been handed over before it ended.
  bool delivered() const { return delivered_; }
  // NoAnswer: the time limit ended it.
  bool timed_out() const { return timed_out_; }

  // "Couldn't reach the report server ({})", "The report server did not answer ({})" (NoAnswer,
  // delivered), "The connection to the report server broke off while sending ({})" (NoAnswer,
  // not delivered), "The report server doesn't know this report", "The report server answered
  // {}", "The report server answered {}: {}", "The report server's answer is larger than {}
  // bytes", "The request to the report server was cancelled" or "The request to the report
  // server was cancelled after it was sent whole, before any answer" (Cancelled, delivered).
  std::string display() const;

  bool operator==(const ReportServerError&) const = default;

 private:
  ReportServerError(Kind kind, std::string text, std::uint16_t status, std::uint64_t limit = 0)
      : kind_(kind), text_(std::move(text)), status_(status), limit_(limit) {}
  Kind kind_;
  std::string text_;
  std::uint16_t status_ = 0;
  std::uint64_t limit_ = 0;
  bool address_refused_ = false;
  bool delivered_ = false;
  bool timed_out_ = false;
};

struct ReportRequest {
  std::chrono::milliseconds time_limit;
  std::string url;
  FinishedForm form;
  std::uint64_t answer_limit = kReportAnswerLimit;  // of the answer's body
  // Raised by the caller (any thread) to stop the request within about a second; none: only
  // the time limit ends it.
  core::TransferControlPtr cancel;
};

// A success answer: always a JSON object whose "error" is false.
using ReportAnswer = std::expected<core::json::Value, ReportServerError>;

// One attempt: a fresh client, the form POSTed to the URL, the answer judged: 404 is
// UnknownReport whatever the body; 2xx with an object whose "error" is false is the success;
// anything else Answered with the status and the object's non-empty "message". An answer body
// longer than the request's limit ends the request at once with TooLarge (whatever its status),
// so an endless answer is neither held in memory nor tried again. Redirects are not followed.
// An endpoint that is not https (http is allowed only to 127.0.0.1, ::1 and localhost) is
// refused_address and nothing is sent.
ReportAnswer send_report_request(const ReportRequest& request);

// The judgement of one complete answer: its status and its body as received (any bytes). Pure;
// any thread; called by send_report_request.
ReportAnswer judge_answer(long status, const std::string& body);

// send_report_request, and when it gave Unreachable or a NoAnswer that had not delivered the
// whole body, the Info line "report server unreachable ({}), trying once more" and a second
// attempt at once, whose result stands. A request whose body was delivered is never sent again
// (the server may have taken it and only its answer be missing), nor one refused by the https
// rule or cancelled.
ReportAnswer send_report_form(const ReportRequest& request);

// The status request of a ticket: "reportId" and "key" to the `status` endpoint, 20 s, through
// send_report_form. The key goes into the form only, never into a log line or a result.
ReportAnswer post_ticket_form(const ReportApi& api, std::string_view report_id, std::string_view key,
                              const RandomHex& random);

// The report's number after an upload: the answer's "reportId" when it is a non-empty text that
// is a report number (is_report_number), else `built_id`. A number that cannot be a report
// number would end up in file names and forms, so it counts as none.
std::string report_number_from_answer(const core::json::Value& upload_answer, std::string_view built_id);

}  // namespace tarvo::launcher
