// The channel, history, news and content documents after their signature: the payload is signed
// by the fuzz key and served from memory, so every check behind the signature is reached. A
// document the launcher accepts, written back and signed again, reads as the same record.
#include "fuzz_support.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/news.hpp"

using namespace tarvo;

namespace {

core::RemoteContext serving(std::string_view payload) {
  return core::RemoteContext{.platform = "linux-x86_64",
                             .source = std::make_shared<fuzz::MemorySource>(fuzz::sign_with_test_key(payload)),
                             .keys = fuzz::test_keys()};
}

// Reads the payload with `load`; an accepted record, written back, reads again to itself.
template <class Load>
void check_document(std::string_view payload, Load load) {
  auto first = load(serving(payload));
  if (!first) return;
  const std::string written = core::json::to_compact(*first);
  if (!fuzz::valid_utf8(written)) return;
  auto again = load(serving(written));
  TARVO_FUZZ_CHECK(again.has_value());
  TARVO_FUZZ_CHECK(core::json::to_compact(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 4);
  const std::string_view payload = fuzz::as_text(rest.data(), rest.size());
  const core::TransferControl control;
  switch (which) {
    case 0:
      check_document(payload, [&](const core::RemoteContext& context) {
        auto doc = core::load_channel_doc(context, "mirandel", "live", 0, control);
        if (doc) TARVO_FUZZ_CHECK(core::check_channel_manifest_path(*doc, "mirandel", "linux-x86_64", "live").has_value());
        return doc;
      });
      break;
    case 1:
      check_document(payload, [&](const core::RemoteContext& context) {
        return core::load_history_doc(context, "mirandel", "live", control);
      });
      break;
    case 2:
      check_document(payload, [&](const core::RemoteContext& context) {
        return core::load_news_doc(context, "mirandel", control);
      });
      break;
    case 3:
      check_document(payload, [&](const core::RemoteContext& context) -> std::optional<core::LauncherContent> {
        auto fetched = core::fetch_content_doc(context, "mirandel", control);
        if (!fetched || !*fetched) return std::nullopt;
        return (*fetched)->content;
      });
      break;
  }
  return 0;
}
