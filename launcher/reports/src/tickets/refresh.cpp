#include "tarvo/launcher/reports/refresh.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../api/report_server.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::launcher {
namespace {

constexpr std::string_view kTarget = "tarvo_launcher::tickets";

// Whether the last refresh that asked is recent enough to answer from the file. A clock
// standing before that instant counts as recent: the monotonic clock should never go back, so
// asking again would only hide the fault behind a burst of requests.
bool throttled(const std::optional<core::Clock::time_point>& last, core::Clock::time_point now) {
  return last.has_value() && (now < *last || now - *last < kTicketRefreshInterval);
}

}  // namespace

TicketsRefresh refresh_tickets(const std::optional<ReportApi>& api, TicketStore& store, bool force) {
  if (!api) return TicketsRefresh{tickets_list(store), {}};

  return store.locked([&](TicketStore::Cycle& cycle) {
    TicketFile content = cycle.read();
    const core::Clock::time_point now = cycle.store().clock().now();
    if (!force && throttled(cycle.last_refresh(), now)) return TicketsRefresh{std::move(content.tickets), {}};
    cycle.last_refresh() = now;

    std::vector<std::string> changed;
    std::vector<std::string> forgotten;
    for (Ticket& ticket : content.tickets) {
      if (ticket.status == "closed") continue;
      // An id edited into tickets.json would go into a form as it stands.
      if (!is_report_number(ticket.id)) continue;
      const auto key = content.keys.find(ticket.id);
      if (key == content.keys.end()) continue;

      ReportAnswer answer = post_ticket_form(*api, ticket.id, key->second, core::random_hex);
      if (answer) {
        if (read_report_status(ticket, *answer)) {
          ticket.unread = true;
          changed.push_back(ticket.id);
        }
      } else if (answer.error().kind() == ReportServerError::Kind::UnknownReport) {
        forgotten.push_back(ticket.id);
      } else {
        core::log::info(kTarget, "ticket {}: {}", ticket.id, answer.error().display());
      }
    }

    if (!forgotten.empty()) {
      core::log::info(kTarget, "tickets the server doesn't know, forgotten: {}", fmt::join(forgotten, ", "));
      std::erase_if(content.tickets, [&](const Ticket& t) {
        return std::find(forgotten.begin(), forgotten.end(), t.id) != forgotten.end();
      });
    }

    if (auto saved = cycle.save(content); !saved) core::log::warn(kTarget, "{}", saved.error());
    return TicketsRefresh{std::move(content.tickets), std::move(changed)};
  });
}

}  // namespace tarvo::launcher
