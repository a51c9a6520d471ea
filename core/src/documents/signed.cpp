#include "tarvo/core/signed.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "edwards_point.hpp"
#include "tarvo/core/base64.hpp"

namespace tarvo::core {

namespace {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only when the system has no random
  // source, which verification does not use.
  static const int ready = sodium_init();
  (void)ready;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

const TrustedKeySet::PublicKey* TrustedKeySet::find(std::string_view kid) const {
  const auto it = keys_.find(kid);
  return it == keys_.end() ? nullptr : &it->second;
}

Result<TrustedKeySet> parse_trusted_keys(std::span<const TrustedKey> keys) {
  TrustedKeySet set;
  for (const TrustedKey& key : keys) {
    const auto decoded = base64_decode_strict(key.public_key);
    if (!decoded || decoded->size() != 32) {
      return std::unexpected(
          CoreError::invalid_data(fmt::format("public key '{}' is not 32 bytes of base64", key.kid)));
    }
    TrustedKeySet::PublicKey point;
    std::copy(decoded->begin(), decoded->end(), point.begin());
    if (!decompresses_to_curve_point(point)) {
      return std::unexpected(CoreError::invalid_data(fmt::format(
          "public key '{}' is invalid: signature error: Cannot decompress Edwards point", key.kid)));
    }
    set.keys_.insert_or_assign(key.kid, point);
  }
  return set;
}

namespace detail {

Result<std::string> verified_payload(std::span<const std::uint8_t> bytes, const TrustedKeySet& keys) {
  auto envelope = json::parse<Envelope>(as_text(bytes));
  if (!envelope) {
    return std::unexpected(
        CoreError::unverified(fmt::format("not a signed document ({})", envelope.error().text())));
  }
  const TrustedKeySet::PublicKey* key = keys.find(envelope->kid);
  if (key == nullptr) {
    return std::unexpected(CoreError::unverified(fmt::format("signed with unknown key '{}'", envelope->kid)));
  }
  const auto sig = base64_decode_strict(envelope->sig);
  if (!sig || sig->size() != crypto_sign_BYTES) return std::unexpected(CoreError::unverified("malformed signature"));

  // libsodium's detached verification is the strict form: it refuses a scalar that is not
  // below the group order, an R or key of small order, a key whose y is not below p, and
  // compares the recomputed R with the signature's bytes exactly.
  ensure_sodium();
  const std::string& payload = envelope->payload;
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                  payload.size(), key->data()) != 0) {
    return std::unexpected(CoreError::unverified("signature does not match"));
  }
  return std::move(envelope->payload);
}

CoreError payload_error(const json::Error& error) {
  return CoreError::invalid_data(fmt::format("signed document payload: {}", error.text()));
}

}  // namespace detail

}  // namespace tarvo::core
