// Tickets and reports. The ticket bodies run on their pool thread and take the ticket store's
// lock around each read-change-write; report keys never reach an answer.
#include "bodies.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/reports/report_flow.hpp"
#include "tarvo/launcher/reports/refresh.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::launcher::commands::bodies {

// Builds, saves and (with a report web API) sends the report; the archive is built on the
// flow's own worker. The page's send id names the send for its cancel.
Outcome report_problem(Invocation& call) {
  const auto result = report_problem_flow(*call.launcher, *call.paths, *call.tickets, call.text(0),
                                          std::get<ReportInput>(call.args.at(1)), call.optional_text(2).value_or(""));
  if (!result) return std::unexpected(result.error());
  return core::json::to_compact(*result);
}

// Null whether or not that send still runs: report_problem's own answer says what happened.
Outcome cancel_report(Invocation& call) {
  call.tickets->sends().cancel(call.text(0));
  return std::string("null");
}

Outcome report_tickets(Invocation& call) { return tickets_to_json(tickets_list(*call.tickets)); }

Outcome refresh_tickets(Invocation& call) {
  return core::json::to_compact(launcher::refresh_tickets(call.launcher->config.report_api, *call.tickets, call.flag(0)));
}

Outcome answer_ticket(Invocation& call) {
  const auto ticket =
      answer_ticket_flow(*call.launcher, *call.paths, *call.tickets, call.text(0), call.text(1), call.flag(2));
  if (!ticket) return std::unexpected(ticket.error());
  return core::json::to_compact(*ticket);
}

Outcome mark_tickets_seen(Invocation& call) {
  const auto tickets = launcher::mark_tickets_seen(*call.tickets, call.texts(0));
  if (!tickets) return std::unexpected(tickets.error());
  return tickets_to_json(*tickets);
}

// Shows a saved report archive in the file manager.
Outcome reveal_file(Invocation& call) {
  if (auto shown = call.app.show_file(call.text(0)); !shown) return std::unexpected(shown.error());
  return std::string("null");
}

}  // namespace tarvo::launcher::commands::bodies
