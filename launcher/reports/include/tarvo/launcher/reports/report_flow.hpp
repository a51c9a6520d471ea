#pragma once
// "Report a problem" and the player's side of a ticket: what the front-end sends for a report
// (ReportInput), what it gets back (ReportResult), and the bodies of the commands report_problem,
// refresh_tickets and answer_ticket. The command layer decodes the arguments, calls these and
// encodes the result; everything between is here.
//
// Every flow blocks its thread for minutes at worst (the archive build runs two system scripts
// of up to 20 s and 90 s, an upload may take two attempts of 120 s, a refresh asks up to 20
// tickets one after another while holding the ticket store's lock): call them from worker
// threads that may block, never from the UI thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/json.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/reports/refresh.hpp"
#include "tarvo/launcher/reports/ticket.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::launcher {

class Launcher;

// The argument `input` of report_problem, as the player filled in the form. Read from a JSON
// object (other members ignored) or an array in this order; `category` is required.
struct ReportInput {
  std::string category;     // the chosen category id; the builder maps unknown ids to "other"
  std::string description;  // what the player wrote; empty when missing
  std::string contact;      // how the support side may reach the player; empty when missing
  friend bool operator==(const ReportInput&, const ReportInput&) = default;
};

// The result of report_problem, written with exactly these members in this order. Report keys
// never appear in it.
struct ReportResult {
  std::string id;    // the report number: the built id, or the number the server gave back
  std::string path;  // the archive's full path as display text (where it is now)
  std::uint64_t bytes = 0;
  bool sent = false;                      // the report web API accepted the upload
  std::optional<std::string> send_error;  // null unless an upload was tried and failed
  bool cancelled = false;                 // the player's cancel kept it from the server; the report is kept
  // Not sent, yet the whole report went to the server, which never confirmed it (it stayed
  // silent, hung up, or the player cancelled while waiting): the server may hold it.
  bool delivered = false;
  // Whom the player sends a report that stays on this computer: the game's publisher as the
  // configuration names it (games[].playerLog.company), else the game's name.
  std::string team;
  std::vector<std::string> files;  // the archive's member names, "report.json" first
  friend bool operator==(const ReportResult&, const ReportResult&) = default;
};

// The body of report_problem: builds the report of `game` from `input`, uploads it when the
// configuration names a report web API, keeps the ticket and its key, and prunes the reports
// folder (<data>/reports). Without a report web API the archive is written to the player's
// folder (Desktop, else Downloads, else the reports folder) and answered unchanged. A failed
// upload is a result with `sent` false and `sendError`, the archive moved to the player's
// folder. A failed upload is told in the player's words: not reached, reached but no answer
// within the time limit, the server's refusal; one that went out whole without an answer says
// `delivered`. While it runs, the send is registered in `tickets.sends()` under `send_id` (the
// page's, may be empty): its cancel stops the upload (or the upload that would follow the
// build), and the result says `cancelled` (or `delivered` when the whole report had gone out by
// then), the archive saved in the player's folder like any unsent report. Rejections: the builder's error ("unknown game
// '{}'", "Can't create {}: {}", ...), the failure of the build's worker thread, or the random
// source's text for the report key. Blocks a worker thread (see above).
std::expected<ReportResult, std::string> report_problem_flow(Launcher& launcher, const Paths& paths,
                                                             TicketStore& tickets, std::string_view game,
                                                             const ReportInput& input, std::string_view send_id = {});

// The body of refresh_tickets: refresh_tickets (tickets/refresh.hpp) with the launcher's
// configured report web API. Never fails. Blocks a worker thread.
TicketsRefresh refresh_tickets(const Launcher& launcher, TicketStore& tickets, bool force);

// The body of answer_ticket: sends the player's answer `text` (trimmed) to ticket `ticket_id`,
// with a fresh logs archive when `attach_logs`, re-reads the ticket's state and saves it. The
// updated ticket, or one of "Reports can't be answered from this launcher.", "This report isn't
// on this computer any more.", "Write an answer first.", the builder's or the system's error
// text of the logs archive, the report server's error text, or "Can't save {}: {}". Blocks a
// worker thread.
std::expected<Ticket, std::string> answer_ticket_flow(Launcher& launcher, const Paths& paths, TicketStore& tickets,
                                                      std::string_view ticket_id, std::string_view text,
                                                      bool attach_logs);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::ReportInput> {
  static constexpr std::string_view name = "ReportInput";
  static constexpr auto fields = std::make_tuple(field("category", &launcher::ReportInput::category),
                                                 field_or_default("description", &launcher::ReportInput::description),
                                                 field_or_default("contact", &launcher::ReportInput::contact));
};

template <>
struct Record<launcher::ReportResult> {
  static constexpr std::string_view name = "ReportResult";
  static constexpr auto fields = std::make_tuple(
      field("id", &launcher::ReportResult::id), field("path", &launcher::ReportResult::path),
      field("bytes", &launcher::ReportResult::bytes), field("sent", &launcher::ReportResult::sent),
      field("sendError", &launcher::ReportResult::send_error), field("cancelled", &launcher::ReportResult::cancelled),
      field("delivered", &launcher::ReportResult::delivered), field("team", &launcher::ReportResult::team), field("files", &launcher::ReportResult::files));
};

}  // namespace tarvo::core::json
