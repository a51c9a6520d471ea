// The signed-document envelope: any bytes checked against the fuzz key never crash; a payload
// signed by the key verifies and comes back byte for byte.
#include "fuzz_support.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/core/signed.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 2);
  if (which == 0) {
    (void)core::open_signed_document<core::json::Value>(rest, fuzz::test_keys());
    return 0;
  }
  const std::string_view payload = fuzz::as_text(rest.data(), rest.size());
  if (!fuzz::valid_utf8(payload)) return 0;
  const std::string envelope = fuzz::sign_with_test_key(payload);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size());
  auto verified = core::detail::verified_payload(bytes, fuzz::test_keys());
  TARVO_FUZZ_CHECK(verified.has_value());
  TARVO_FUZZ_CHECK(*verified == payload);
  return 0;
}
