// The channel, history, news and content documents after their signature: the payload is signed
// by the fuzz key and served from memory, so every check behind the signature is reached.
#include "fuzz_support.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/news.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 4);
  core::RemoteContext context{.platform = "linux-x86_64",
                              .source = std::make_shared<fuzz::MemorySource>(
                                  fuzz::sign_with_test_key(fuzz::as_text(rest.data(), rest.size()))),
                              .keys = fuzz::test_keys()};
  const core::TransferControl control;
  switch (which) {
    case 0: {
      auto doc = core::load_channel_doc(context, "mirandel", "live", 0, control);
      if (doc) TARVO_FUZZ_CHECK(core::check_channel_manifest_path(*doc, "mirandel", "linux-x86_64", "live").has_value());
      break;
    }
    case 1: (void)core::load_history_doc(context, "mirandel", "live", control); break;
    case 2: (void)core::load_news_doc(context, "mirandel", control); break;
    case 3: (void)core::fetch_content_doc(context, "mirandel", control); break;
  }
  return 0;
}
