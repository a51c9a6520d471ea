#pragma once
// Keeping the player's tickets in step with the report web API: one status request per open
// ticket, the answers merged into the tickets, reports the server no longer knows forgotten.
// A refresh holds the store's lock through all its requests and blocks its thread for minutes
// at worst: it runs on a worker thread that may block, never on the UI thread.

#include <optional>
#include <string>
#include <vector>

#include "tarvo/core/json_value.hpp"
#include "tarvo/launcher/app/config.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::launcher {

// How long a refresh without `force` answers from the file after one that asked the server.
inline constexpr std::chrono::seconds kTicketRefreshInterval{60};

// What a refresh answers: the tickets afterwards, and the numbers of the tickets whose state
// changed, in the order they were asked about. A changed ticket the retention rules dropped in
// the same save stays in `changed`.
struct TicketsRefresh {
  std::vector<Ticket> tickets;
  std::vector<std::string> changed;
  friend bool operator==(const TicketsRefresh&, const TicketsRefresh&) = default;
};

// Applies a status answer (a JSON object) to `ticket` and tells whether its state changed: a
// non-empty status that differs, else a different fixedIn, else more team messages than the
// ticket holds. The status is taken only when non-empty; fixedIn, updatedAt and messages are
// always replaced (empty when missing, of another type, or, for messages, when any one of them
// cannot be read). `unread` is left alone. Any thread.
bool read_report_status(Ticket& ticket, const core::json::Value& answer);

// The body of the command refresh_tickets. Never fails.
// - Without `api`: the stored tickets, nothing asked or written.
// - Without `force`, within kTicketRefreshInterval of the last refresh that asked (or with the
//   monotonic clock standing before it): the tickets as read, nothing asked or written.
// - Otherwise asks about every ticket, one at a time in file order, except "closed" ones, those
//   without a key and those whose id is not a report number; a changed ticket becomes unread;
//   reports the server doesn't know are forgotten (one Info line); other failures are logged
//   per ticket; the file is always saved (a failed save is logged) and the answer is the
//   in-memory list after the retention rules.
// Report keys go into the forms only, never into a log line or the answer. A worker thread.
TicketsRefresh refresh_tickets(const std::optional<ReportApi>& api, TicketStore& store, bool force);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::TicketsRefresh> {
  static constexpr std::string_view name = "TicketsRefresh";
  static constexpr auto fields = std::make_tuple(field("tickets", &launcher::TicketsRefresh::tickets),
                                                 field("changed", &launcher::TicketsRefresh::changed));
};

}  // namespace tarvo::core::json
