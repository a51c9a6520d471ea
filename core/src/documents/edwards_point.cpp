// Arithmetic modulo p = 2^255 - 19 in five 51-bit limbs, just enough to decide whether a
// compressed point decodes. libsodium's public point checks also demand the prime-order
// subgroup, which is stricter than decoding, so this check stands on its own.
#include "edwards_point.hpp"

#include <cstring>

namespace tarvo::core {

namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr u64 kMask51 = (u64{1} << 51) - 1;

struct Fe {
  u64 v[5];
};

u64 load64(const std::uint8_t* p) {
  u64 x = 0;
  for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
  return x;
}

// The low 255 bits of 32 little-endian bytes.
Fe fe_from_bytes(const std::uint8_t* s) {
  std::uint8_t b[40] = {};
  std::memcpy(b, s, 32);
  b[31] &= 0x7f;
  return Fe{{load64(b) & kMask51, (load64(b + 6) >> 3) & kMask51, (load64(b + 12) >> 6) & kMask51,
             (load64(b + 19) >> 1) & kMask51, (load64(b + 24) >> 12) & kMask51}};
}

Fe fe_carry(Fe a) {
  for (int i = 0; i < 4; ++i) {
    a.v[i + 1] += a.v[i] >> 51;
    a.v[i] &= kMask51;
  }
  a.v[0] += 19 * (a.v[4] >> 51);
  a.v[4] &= kMask51;
  a.v[1] += a.v[0] >> 51;
  a.v[0] &= kMask51;
  return a;
}

Fe fe_add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return fe_carry(r);
}

// a - b computed as a + 2p - b; both inputs carried, so no limb goes below zero.
Fe fe_sub(const Fe& a, const Fe& b) {
  constexpr u64 two_p0 = 2 * ((u64{1} << 51) - 19);
  constexpr u64 two_p = 2 * kMask51;
  Fe r;
  r.v[0] = a.v[0] + two_p0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + two_p - b.v[i];
  return fe_carry(r);
}

Fe fe_mul(const Fe& a, const Fe& b) {
  const u64 b1 = 19 * b.v[1], b2 = 19 * b.v[2], b3 = 19 * b.v[3], b4 = 19 * b.v[4];
  u128 t[5];
  t[0] = (u128)a.v[0] * b.v[0] + (u128)a.v[1] * b4 + (u128)a.v[2] * b3 + (u128)a.v[3] * b2 + (u128)a.v[4] * b1;
  t[1] = (u128)a.v[0] * b.v[1] + (u128)a.v[1] * b.v[0] + (u128)a.v[2] * b4 + (u128)a.v[3] * b3 + (u128)a.v[4] * b2;
  t[2] = (u128)a.v[0] * b.v[2] + (u128)a.v[1] * b.v[1] + (u128)a.v[2] * b.v[0] + (u128)a.v[3] * b4 + (u128)a.v[4] * b3;
  t[3] = (u128)a.v[0] * b.v[3] + (u128)a.v[1] * b.v[2] + (u128)a.v[2] * b.v[1] + (u128)a.v[3] * b.v[0] + (u128)a.v[4] * b4;
  t[4] = (u128)a.v[0] * b.v[4] + (u128)a.v[1] * b.v[3] + (u128)a.v[2] * b.v[2] + (u128)a.v[3] * b.v[1] + (u128)a.v[4] * b.v[0];
  Fe r;
  u128 carry = 0;
  for (int i = 0; i < 5; ++i) {
    t[i] += carry;
    r.v[i] = static_cast<u64>(t[i]) & kMask51;
    carry = t[i] >> 51;
  }
  r.v[0] += static_cast<u64>(carry) * 19;
  return fe_carry(r);
}

// The unique representative below p.
Fe fe_freeze(Fe a) {
  a = fe_carry(fe_carry(a));
  // q = 1 exactly when a >= p.
  u64 q = (a.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (a.v[i] + q) >> 51;
  a.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    a.v[i + 1] += a.v[i] >> 51;
    a.v[i] &= kMask51;
  }
  a.v[4] &= kMask51;
  return a;
}

bool fe_equal(const Fe& a, const Fe& b) {
  const Fe x = fe_freeze(a), y = fe_freeze(b);
  return std::memcmp(x.v, y.v, sizeof x.v) == 0;
}

// a^e with e given as 32 little-endian bytes.
Fe fe_pow(const Fe& a, const std::uint8_t* e) {
  Fe r{{1, 0, 0, 0, 0}};
  for (int bit = 255; bit >= 0; --bit) {
    r = fe_mul(r, r);
    if (e[bit / 8] >> (bit % 8) & 1) r = fe_mul(r, a);
  }
  return r;
}

// d = -121665 / 121666 mod p.
constexpr std::uint8_t kD[32] = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                                 0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                                 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};

// (p - 1) / 2 = 2^254 - 10: raising to it gives 1 for a non-zero square, p - 1 otherwise.
constexpr std::uint8_t kHalfPMinus1[32] = {0xf6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f};

bool y_is_canonical(const std::array<std::uint8_t, 32>& s) {
  if ((s[31] & 0x7f) != 0x7f) return true;
  for (int i = 30; i >= 1; --i) {
    if (s[i] != 0xff) return true;
  }
  return s[0] < 0xed;
}

}  // namespace

bool decompresses_to_curve_point(const std::array<std::uint8_t, 32>& encoded) {
  if (!y_is_canonical(encoded)) return false;
  const Fe one{{1, 0, 0, 0, 0}};
  const Fe zero{{0, 0, 0, 0, 0}};
  const Fe y = fe_from_bytes(encoded.data());
  const Fe yy = fe_mul(y, y);
  const Fe u = fe_sub(yy, one);
  const Fe v = fe_add(fe_mul(yy, fe_from_bytes(kD)), one);
  // v is never zero on this curve (d is not a square), so u / v is a square exactly when
  // u * v is one; x = 0 exactly when u = 0.
  if (fe_equal(u, zero)) return (encoded[31] & 0x80) == 0;
  const Fe legendre = fe_pow(fe_mul(u, v), kHalfPMinus1);
  return fe_equal(legendre, one);
}

}  // namespace tarvo::core
