#pragma once
// BLAKE3 digests: the 32 raw bytes, their text forms and hashing.

#include <blake3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvo/core/error.hpp"
#include "tarvo/core/json.hpp"

namespace tarvo::core {

struct Digest {
  std::array<std::uint8_t, 32> bytes{};
  friend auto operator<=>(const Digest&, const Digest&) = default;
};

struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept {
    std::size_t h;
    static_assert(sizeof h <= sizeof d.bytes);
    __builtin_memcpy(&h, d.bytes.data(), sizeof h);
    return h;
  }
};

// 64 lower-case hexadecimal digits, high nibble first; always exactly 64 characters.
std::string hex_display(const Digest& d);
// Lower-case hexadecimal text of any bytes.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Exactly 64 hexadecimal digits in either case (counted in bytes), else
// InvalidData "bad hash '{}'" with the text as found.
Result<Digest> parse_digest_text(std::string_view text);

// BLAKE3 of a whole buffer.
Digest blake3(std::span<const std::uint8_t> data);
Digest blake3(std::string_view data);

// Incremental BLAKE3; one per thread.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  Digest finalize() const;
  // Extended output of any length.
  void finalize(std::span<std::uint8_t> out) const;
  void reset();

 private:
  blake3_hasher state_;
};

}  // namespace tarvo::core

namespace tarvo::core::json {
// Digests travel as digest text; a bad one fails with the nested CoreError text.
template <>
struct Codec<Digest> {
  static void read(Reader& r, Digest& out);
  static void write(Writer& w, const Digest& d) { w.string(hex_display(d)); }
};
}  // namespace tarvo::core::json
