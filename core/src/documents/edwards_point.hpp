#pragma once
// Whether 32 bytes are the compressed form of a point on the Ed25519 curve.

#include <array>
#include <cstdint>

namespace tarvo::core {

// RFC 8032 point decoding without the subgroup checks: the y coordinate (low 255 bits) must be
// below p, (y^2 - 1) / (d y^2 + 1) must have a square root, and x = 0 must not carry the sign
// bit. Points of small or mixed order decode; signature checks refuse small-order keys later.
bool decompresses_to_curve_point(const std::array<std::uint8_t, 32>& encoded);

}  // namespace tarvo::core
