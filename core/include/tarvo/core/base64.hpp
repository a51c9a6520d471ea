#pragma once
// Base64 in the one form signed documents and trusted keys use: the standard alphabet with
// canonical '=' padding. Pure functions; any thread may call them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// Standard alphabet ('+', '/'), padded with '='.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes only the canonical padded form: a multiple of four characters of the standard
// alphabet, '=' only as the last one or two, and zero in the bits the last character carries
// beyond the data. Anything else (whitespace, line breaks, '-' or '_', missing padding) is none,
// so one byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace tarvo::core
