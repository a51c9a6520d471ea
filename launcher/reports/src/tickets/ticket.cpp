/*
 * Writes a ticket list as compact JSON through the core JSON writer.
 */
#include "tarvo/launcher/reports/ticket.hpp"

namespace tarvo::launcher {

std::string tickets_to_json(const std::vector<Ticket>& tickets) { return core::json::to_compact(tickets); }

}  // namespace tarvo::launcher
