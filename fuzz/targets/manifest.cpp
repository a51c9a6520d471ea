// manifest.json.zst as it comes from a server or sits in .tarvo: the zstd stream, the JSON and
// every validation rule. Case 1 compresses the input first so the fuzzer reaches the JSON and
// the rules behind the stream. A manifest that is accepted, written back, is accepted again.
#include <zstd.h>

#include "fuzz_support.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/manifest.hpp"

using namespace tarvo;

namespace {

std::vector<std::uint8_t> compressed(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
  TARVO_FUZZ_CHECK(!ZSTD_isError(n));
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 2);
  if (which == 0 && fuzz::decodes_past_fuzz_limit(rest)) return 0;
  auto manifest = which == 0 ? core::load_manifest(rest) : core::load_manifest(compressed(rest));
  if (!manifest) return 0;
  TARVO_FUZZ_CHECK(core::validate_manifest(*manifest).has_value());
  const std::string text = core::json::to_compact(*manifest);
  auto again = core::load_manifest(compressed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  TARVO_FUZZ_CHECK(again.has_value());
  TARVO_FUZZ_CHECK(core::json::to_compact(*again) == text);
  return 0;
}
