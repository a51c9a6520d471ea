// What the report server answers: the upload's report number and a ticket's status with the
// team's messages. A status applied twice changes nothing the second time.
#include "fuzz_support.hpp"
#include "reports/src/api/report_server.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/launcher/reports/refresh.hpp"
#include "tarvo/launcher/reports/ticket.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 2);
  auto answer = core::json::parse<core::json::Value>(fuzz::as_text(rest.data(), rest.size()));
  if (!answer) return 0;
  if (which == 0) {
    const std::string number = launcher::report_number_from_answer(*answer, "A1B2C3");
    TARVO_FUZZ_CHECK(!number.empty() && number.find('/') == std::string::npos && number.front() != '.');
    return 0;
  }
  launcher::Ticket ticket{.id = "A1B2C3", .status = "new"};
  (void)launcher::read_report_status(ticket, *answer);
  const launcher::Ticket once = ticket;
  TARVO_FUZZ_CHECK(!launcher::read_report_status(ticket, *answer));
  TARVO_FUZZ_CHECK(ticket == once);
  return 0;
}
