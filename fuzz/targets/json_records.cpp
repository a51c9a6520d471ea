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

namespace {

using namespace tarvo;

template <class T>
void round_trip(std::string_view text) {
  auto record = core::json::parse<T>(text);
  if (!record) return;
  const std::string compact = core::json::to_compact(*record);
  if (!fuzz::valid_utf8(compact)) return;
  auto again = core::json::parse<T>(compact);
  TARVO_FUZZ_CHECK(again.has_value());
  TARVO_FUZZ_CHECK(core::json::to_compact(*again) == compact);
  auto pretty = core::json::parse<T>(core::json::to_pretty(*record));
  TARVO_FUZZ_CHECK(pretty.has_value());
  TARVO_FUZZ_CHECK(core::json::to_compact(*pretty) == compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 9);
  const std::string_view text = fuzz::as_text(rest.data(), rest.size());
  switch (which) {
    case 0: round_trip<core::json::Value>(text); break;
    case 1: round_trip<core::InstallState>(text); break;
    case 2: round_trip<core::Journal>(text); break;
    case 3: round_trip<core::Manifest>(text); break;
    case 4: round_trip<core::Envelope>(text); break;
    case 5: round_trip<core::ChannelDoc>(text); break;
    case 6: round_trip<core::HistoryDoc>(text); break;
    case 7: round_trip<core::NewsDoc>(text); break;
    case 8: round_trip<core::LauncherContent>(text); break;
  }
  return 0;
}
