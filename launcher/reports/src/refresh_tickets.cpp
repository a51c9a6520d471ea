#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/reports/report_flow.hpp"

namespace tarvo::launcher {

// The endpoints are read at every refresh: the configuration never changes while the launcher
// runs, but the rule keeps every report request on the one configured API.
TicketsRefresh refresh_tickets(const Launcher& launcher, TicketStore& tickets, bool force) {
  return refresh_tickets(launcher.config.report_api, tickets, force);
}

}  // namespace tarvo::launcher
