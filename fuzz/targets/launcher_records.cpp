// The JSON reader through the record tables of the launcher's own files and of what pages send:
// settings and their patches, the configuration, tickets, report input. A record it accepts,
// written back, reads again as the same text.
#include "fuzz_support.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/app/config.hpp"
#include "tarvo/launcher/reports/report_flow.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 6);
  const std::string_view text = fuzz::as_text(rest.data(), rest.size());
  switch (which) {
    case 0: fuzz::check_round_trip<launcher::Settings>(text); break;
    case 1: fuzz::check_round_trip<launcher::SettingsPatch>(text); break;
    case 2: fuzz::check_round_trip<launcher::LauncherConfig>(text); break;
    case 3: fuzz::check_round_trip<launcher::TicketFile>(text); break;
    case 4: fuzz::check_round_trip<launcher::ReportInput>(text); break;
    case 5: {
      // The configuration's own reader adds its required members on top of the table.
      auto config = launcher::parse_launcher_config(text);
      if (config) TARVO_FUZZ_CHECK(launcher::parse_launcher_config(core::json::to_compact(*config)).has_value());
      break;
    }
  }
  return 0;
}
