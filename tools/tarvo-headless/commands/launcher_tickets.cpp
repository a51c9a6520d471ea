// Operations on the tickets of sent problem reports: report_tickets, mark_tickets_seen [IDS].
#include <string>
#include <vector>

#include "launcher_ops.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::headless {

namespace {

// The kept tickets in file order; report keys never leave the store.
OpResult report_tickets(LauncherSession& session, const OpArgs&) {
  return launcher::tickets_to_json(launcher::tickets_list(session.tickets()));
}

OpResult mark_tickets_seen(LauncherSession& session, const OpArgs& args) {
  auto ids = core::json::parse<std::vector<std::string>>(args.json(0));
  if (!ids) return std::unexpected("ids: " + ids.error().text());
  auto saved = launcher::mark_tickets_seen(session.tickets(), *ids);
  if (!saved) return std::unexpected(saved.error());
  return launcher::tickets_to_json(*saved);
}

const OperationRegistration report_tickets_op{Operation{"report_tickets", {}, report_tickets}};
const OperationRegistration mark_tickets_seen_op{Operation{"mark_tickets_seen", {ArgKind::Json}, mark_tickets_seen}};

}  // namespace

}  // namespace tarvo::headless
