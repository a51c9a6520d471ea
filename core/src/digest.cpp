#include "tarvo/core/digest.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tarvo::core {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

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
  if (text.size() == 64) {
    bool ok = true;
    for (std::size_t i = 0; i < 32 && ok; ++i) {
      const int hi = hex_value(text[2 * i]);
      const int lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0) ok = false;
      else d.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (ok) return d;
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

Digest Blake3Hasher::finalize() const {
  Digest d;
  blake3_hasher_finalize(&state_, d.bytes.data(), d.bytes.size());
  return d;
}

void Blake3Hasher::finalize(std::span<std::uint8_t> out) const {
  blake3_hasher_finalize(&state_, out.data(), out.size());
}

void Blake3Hasher::reset() { blake3_hasher_reset(&state_); }

}  // namespace tarvo::core

namespace tarvo::core::json {

void Codec<Digest>::read(Reader& r, Digest& out) {
  std::string text;
  r.read(text);
  auto d = parse_digest_text(text);
  if (!d) Reader::fail(d.error().display());
  out = *d;
}

}  // namespace tarvo::core::json
