/*
 * Converts 32-byte digests to and from 64 hex characters, hashes with BLAKE3 through the C
 * library's hasher state, and reads a digest from a JSON string. Output is always lowercase, while
 * parsing takes either case.
 */
#include "tarvo/core/digest.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace tarvo::core {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

// The value of each byte as a hex digit, 0xFF for any other byte. A manifest holds tens of
// thousands of digests, and a table reads its random digits without a branch to mispredict.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  // Entries never set stay 0xFF; their set high nibble is what makes a parse fail.
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    values['a' + c] = static_cast<std::uint8_t>(10 + c);
    values['A' + c] = static_cast<std::uint8_t>(10 + c);
  }
  return values;
}();
}  // namespace

// Two characters per byte, high nibble first: 0xA5 becomes "a5".
std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string hex_display(const Digest& d) { return hex_lower(d.bytes); }

Result<Digest> parse_digest_text(std::string_view text) {
  Digest d;
  // Any other length fails; all 64 characters are looked up before the result is decided, with no
  // early exit.
  if (text.size() == 64) {
    std::uint8_t bad = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      const std::uint8_t hi = kHexValues[static_cast<unsigned char>(text[2 * i])];
      const std::uint8_t lo = kHexValues[static_cast<unsigned char>(text[2 * i + 1])];
      // Valid digits have values 0..15, so their high nibble is zero; a single 'g' brings in 0xFF
      // and sets bad.
      bad |= (hi | lo) & 0xF0;
      // lo is masked so that a bad value cannot spill into the high nibble; d is discarded anyway
      // when bad is set.
      d.bytes[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
    }
    if (bad == 0) return d;
  }
  return std::unexpected(CoreError::invalid_data(fmt::format("bad hash '{}'", text)));
}

Digest blake3(std::span<const std::uint8_t> data) {
  Blake3Hasher h;
  h.update(data);
  return h.finalize();
}

Digest blake3(std::string_view data) {
  return blake3(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

void Blake3Hasher::update(std::span<const std::uint8_t> data) {
  blake3_hasher_update(&state_, data.data(), data.size());
}

void Blake3Hasher::update(std::string_view data) {
  blake3_hasher_update(&state_, data.data(), data.size());
}

// BLAKE3 finalize leaves the state as it is, so finalize can be called again and update can
// continue after it.
Digest Blake3Hasher::finalize() const {
  Digest d;
  blake3_hasher_finalize(&state_, d.bytes.data(), d.bytes.size());
  return d;
}

// Fills out to whatever length it has, using BLAKE3's extendable output; 32 bytes give the same
// value as finalize().
void Blake3Hasher::finalize(std::span<std::uint8_t> out) const {
  blake3_hasher_finalize(&state_, out.data(), out.size());
}

void Blake3Hasher::reset() { blake3_hasher_reset(&state_); }

}  // namespace tarvo::core

namespace tarvo::core::json {

// The JSON value must be a string; a bad one fails the whole read through Reader::fail with the
// error's display text.
void Codec<Digest>::read(Reader& r, Digest& out) {
  std::string text;
  r.read(text);
  auto d = parse_digest_text(text);
  if (!d) Reader::fail(d.error().display());
  out = *d;
}

}  // namespace tarvo::core::json
