#pragma once
// Signed documents: the envelope every document of the download server travels in, the set of
// keys the launcher trusts, and the one check that turns fetched bytes into a verified record.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/error.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/remote.hpp"

namespace tarvo::core {

// The whole body of a signed document file. `payload` is the document's JSON text, unescaped;
// the signature covers exactly its bytes.
struct Envelope {
  std::string kid;
  std::string sig;  // 64 bytes, canonical padded base64
  std::string payload;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// One configured key: its id and its Ed25519 public key as padded base64 of 32 bytes.
struct TrustedKey {
  std::string kid;
  std::string public_key;
  friend bool operator==(const TrustedKey&, const TrustedKey&) = default;
};

// Key id to public key, built once at start-up and only read afterwards (by any thread).
// Ids compare as exact byte strings. An empty set is valid and trusts nothing.
class TrustedKeySet {
 public:
  using PublicKey = std::array<std::uint8_t, 32>;

  // The key named `kid`, or null.
  const PublicKey* find(std::string_view kid) const;
  std::size_t size() const { return keys_.size(); }

 private:
  friend Result<TrustedKeySet> parse_trusted_keys(std::span<const TrustedKey> keys);
  std::map<std::string, PublicKey, std::less<>> keys_;
};

// What every document loader reads from: the platform word of server paths, the source that
// serves them and the keys that sign them. Built once by the launcher; shared read-only.
struct RemoteContext {
  std::string platform;
  DownloadSourcePtr source;
  TrustedKeySet keys;
};

// Builds the key set from the configured list, in list order; a later key with the same id
// replaces an earlier one. The first bad key fails the whole call with InvalidData
// "public key '{}' is not 32 bytes of base64" or "public key '{}' is invalid: {}".
// Called once by the launcher while it starts.
Result<TrustedKeySet> parse_trusted_keys(std::span<const TrustedKey> keys);

namespace detail {
// Reads the envelope, finds its key and checks the signature; the verified payload text, or
// Unverified "not a signed document ({})", "signed with unknown key '{}'",
// "malformed signature" or "signature does not match".
Result<std::string> verified_payload(std::span<const std::uint8_t> bytes, const TrustedKeySet& keys);
// InvalidData "signed document payload: {}".
CoreError payload_error(const json::Error& error);
}  // namespace detail

// Verifies `bytes` as a signed envelope and reads its payload as a T (a channel, history, news
// or launcher content document). Checks nothing inside the record; the loaders do that.
// Any thread; no I/O, no state.
template <class T>
Result<T> open_signed_document(std::span<const std::uint8_t> bytes, const TrustedKeySet& keys) {
  auto payload = detail::verified_payload(bytes, keys);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto record = json::parse<T>(*payload);
  if (!record) return std::unexpected(detail::payload_error(record.error()));
  return std::move(*record);
}

}  // namespace tarvo::core

namespace tarvo::core::json {
template <>
struct Record<Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields = std::make_tuple(field("kid", &Envelope::kid), field("sig", &Envelope::sig),
                                                 field("payload", &Envelope::payload));
};
}  // namespace tarvo::core::json
