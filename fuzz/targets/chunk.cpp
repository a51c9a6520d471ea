// A chunk object as a server sends it: zstd data that must decode to exactly the size the
// manifest gives (the first two input bytes choose it, up to 64 KiB), never more.
#include "fuzz_support.hpp"
#include "tarvo/core/applier.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t expected = (std::uint64_t{data[0]} << 8) | data[1];
  auto bytes = core::decode_chunk(std::span(data + 2, size - 2), expected);
  if (bytes) TARVO_FUZZ_CHECK(bytes->size() == expected);
  return 0;
}
