// The JSON reader through every record table of the engine's documents and files. A record it
// accepts, written back, reads again as the same text (compact and pretty forms alike).
#include "fuzz_support.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/news.hpp"
#include "tarvo/core/signed.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 9);
  const std::string_view text = fuzz::as_text(rest.data(), rest.size());
  switch (which) {
    case 0: fuzz::check_round_trip<core::json::Value>(text); break;
    case 1: fuzz::check_round_trip<core::InstallState>(text); break;
    case 2: fuzz::check_round_trip<core::Journal>(text); break;
    case 3: fuzz::check_round_trip<core::Manifest>(text); break;
    case 4: fuzz::check_round_trip<core::Envelope>(text); break;
    case 5: fuzz::check_round_trip<core::ChannelDoc>(text); break;
    case 6: fuzz::check_round_trip<core::HistoryDoc>(text); break;
    case 7: fuzz::check_round_trip<core::NewsDoc>(text); break;
    case 8: fuzz::check_round_trip<core::LauncherContent>(text); break;
  }
  return 0;
}
