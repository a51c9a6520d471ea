// Signed envelopes and trusted keys: the canonical base64, key parsing, which bytes the
// signature covers, the failure texts in their order, and the strict Ed25519 refusals.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "signed_server.hpp"
#include "tarvo/core/base64.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/signed.hpp"
#include "tarvo/pack/sign.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using test::bytes_of;

TrustedKeySet keys_of(std::initializer_list<TrustedKey> list) {
  const std::vector<TrustedKey> v(list);
  auto set = parse_trusted_keys(v);
  EXPECT_TRUE(set.has_value()) << set.error().display();
  return set ? *set : TrustedKeySet{};
}

// A channel payload that reads as a ChannelDoc; the loaders' own checks are not involved here.
std::string channel_payload(std::string_view title = "Spring") {
  return std::string(R"({"schema":1,"gameId":"mirandel","channel":"live","seq":7,"updatedAt":"2026-03-01",)"
                     R"("build":{"buildId":"B-1","version":"1.0","title":")") +
         std::string(title) +
         R"(","manifest":{"path":"games/mirandel/linux-x86_64/builds/B-1/manifest.json.zst","size":9,)"
         R"("hash":")" + std::string(64, 'a') +
         R"("},"totalSize":4,"storedSize":3,"releasedAt":"2026-02-01"},"required":false})";
}

Result<ChannelDoc> open_text(std::string_view envelope, const TrustedKeySet& keys) {
  return open_signed_document<ChannelDoc>(bytes_of(envelope), keys);
}

std::string error_text(const Result<ChannelDoc>& r) { return r ? "(opened)" : r.error().display(); }

// A JSON string literal of `text` with every non-ASCII character as \u escapes (surrogate
// pairs above U+FFFF) and '/' escaped too: the most escaped form a publisher could choose.
std::string escape_everything(std::string_view text) {
  std::string out = "\"";
  const auto u16 = [&](unsigned v) { out += fmt::format("\\u{:04x}", v); };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) cp = c & 0x07, len = 4;
    else if (c >= 0xE0) cp = c & 0x0F, len = 3;
    else if (c >= 0xC0) cp = c & 0x1F, len = 2;
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (cp == '"') out += "\\\"";
    else if (cp == '\\') out += "\\\\";
    else if (cp == '/') out += "\\/";
    else if (cp == '\n') out += "\\n";
    else if (cp < 0x20 || cp >= 0x7F) {
      if (cp > 0xFFFF) {
        u16(0xD800 + ((cp - 0x10000) >> 10));
        u16(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        u16(cp);
      }
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out + "\"";
}

std::string envelope_text(std::string_view kid, std::string_view sig, std::string_view payload_literal) {
  return fmt::format(R"({{"kid":"{}","sig":"{}","payload":{}}})", kid, sig, payload_literal);
}

std::string sig_of(const pack::SigningKey& key, std::string_view payload) {
  return base64_encode(key.sign(payload));
}

// ---- base64 -----------------------------------------------------------------------------

TEST(Base64, OnlyTheCanonicalPaddedFormDecodes) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},       // padding short
      {"Zh==", std::nullopt},      // data in the padding bits
      {"Zm9=", std::nullopt},      // data in the padding bits
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"-_-_", std::nullopt},      // URL-safe alphabet
      {"Zm9v\n", std::nullopt},
      {"Zm9v Zm9v", std::nullopt},
      {"Zm\r\n9v", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = base64_decode_strict(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(test::text_of(*got), *c.bytes) << c.text;
    }
  }
  for (std::size_t n = 0; n < 8; ++n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(0xF7 * (i + 1));
    EXPECT_EQ(base64_decode_strict(base64_encode(data)), data) << n;
  }
}

// ---- trusted keys -----------------------------------------------------------------------

TEST(TrustedKeys, BadKeysStopTheWholeList) {
  const auto good = pack::SigningKey::generate("good").trusted_key();
  std::array<std::uint8_t, 33> long_key{};
  long_key[0] = 1;
  struct Case {
    std::string public_key;
    std::string error;
  };
  const std::string not_32 = "invalid data: public key 'k' is not 32 bytes of base64";
  const std::string not_point = "invalid data: public key 'k' is invalid: signature error: Cannot decompress Edwards point";
  const Case cases[] = {
      {"not base64!", not_32},
      {good.public_key.substr(0, 43), not_32},  // padding dropped
      {base64_encode(std::span(long_key).first(31)), not_32},
      {base64_encode(long_key), not_32},
      // y = 2 has no x on the curve.
      {"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", not_point},
      // y = p: an encoding of y = 0 that is not canonical.
      {"7f///////////////////////////////////////38=", not_point},
      // y = 1 with the sign bit set: x = 0 has no negative.
      {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=", not_point},
  };
  for (const auto& c : cases) {
    const std::vector<TrustedKey> list = {good, {"k", c.public_key}};
    const auto set = parse_trusted_keys(list);
    ASSERT_FALSE(set.has_value()) << c.public_key;
    EXPECT_EQ(set.error().display(), c.error) << c.public_key;
  }
}

TEST(TrustedKeys, DecodingAgreesWithLibsodiumOnRandomBytes) {
  // libsodium's point addition decodes its inputs and refuses what does not decode, without
  // the subgroup checks of its other entry points.
  ASSERT_GE(sodium_init(), 0);
  const std::array<std::uint8_t, 32> identity = {1};
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    std::array<std::uint8_t, 32> candidate;
    randombytes_buf(candidate.data(), candidate.size());
    candidate[31] &= 0x7f;  // keep y canonical (a y >= p is ~2^-250 likely anyway)
    if (i % 2) candidate[31] |= 0x80;
    std::array<std::uint8_t, 32> sum;
    const bool sodium_ok = crypto_core_ed25519_add(sum.data(), candidate.data(), identity.data()) == 0;
    const std::vector<TrustedKey> list = {{"r", base64_encode(candidate)}};
    EXPECT_EQ(parse_trusted_keys(list).has_value(), sodium_ok) << base64_encode(candidate);
    accepted += sodium_ok;
  }
  EXPECT_GT(accepted, 100);  // both outcomes were exercised
  EXPECT_LT(accepted, 300);
}

TEST(TrustedKeys, SmallAndMixedOrderKeysDecodeButVerifyNothing) {
  ASSERT_GE(sodium_init(), 0);
  // The point of order 8 with the smallest y, and a real key plus that point (mixed order).
  std::array<std::uint8_t, 32> order8;
  ASSERT_EQ(sodium_hex2bin(order8.data(), 32, "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
                           64, nullptr, nullptr, nullptr),
            0);
  const auto real = pack::SigningKey::generate("real");
  const auto real_public = base64_decode_strict(real.trusted_key().public_key).value();
  std::array<std::uint8_t, 32> mixed;
  ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), real_public.data(), order8.data()), 0);

  const std::vector<TrustedKey> list = {{"identity", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
                                        {"order8", base64_encode(order8)},
                                        {"mixed", base64_encode(mixed)}};
  const auto keys = parse_trusted_keys(list);
  ASSERT_TRUE(keys.has_value()) << keys.error().display();
  EXPECT_EQ(keys->size(), 3u);

  // The classic forgery against a small-order key: R = identity, S = 0 satisfies the equation
  // for every message. A strict verifier refuses it.
  const std::array<std::uint8_t, 64> forged = {1};
  const std::string payload = channel_payload();
  EXPECT_EQ(error_text(open_text(envelope_text("identity", base64_encode(forged), escape_everything(payload)), *keys)),
            "update information could not be verified: signature does not match");
}

TEST(TrustedKeys, EmptyListTrustsNothingAndLaterDuplicatesWin) {
  const auto first = pack::SigningKey::generate("k");
  const auto second = pack::SigningKey::generate("k");
  const std::string payload = channel_payload();

  const auto empty = keys_of({});
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(error_text(open_text(pack::sign_document(first, payload), empty)),
            "update information could not be verified: signed with unknown key 'k'");

  const auto both = keys_of({first.trusted_key(), second.trusted_key()});
  EXPECT_EQ(both.size(), 1u);
  EXPECT_TRUE(open_text(pack::sign_document(second, payload), both).has_value());
  EXPECT_EQ(error_text(open_text(pack::sign_document(first, payload), both)),
            "update information could not be verified: signature does not match");
}

// ---- opening envelopes ------------------------------------------------------------------

class OpenSignedDocument : public ::testing::Test {
 protected:
  pack::SigningKey key = pack::SigningKey::generate("test-key");
  TrustedKeySet keys = keys_of({key.trusted_key()});
};

TEST_F(OpenSignedDocument, TheSignatureCoversTheUnescapedPayload) {
  // Quotes, a line feed, a two-byte, a three-byte and a four-byte character, all escaped
  // in the envelope.
  const std::string payload = channel_payload("Caf\xc3\xa9 \\\"\xe2\x80\x94\\\" \xf0\x9f\x8e\xae\\n") + "\n";
  const std::string sig = sig_of(key, payload);
  const std::string literal = escape_everything(payload);
  ASSERT_NE(literal.find("\\u00e9"), std::string::npos);
  ASSERT_NE(literal.find("\\ud83c\\udfae"), std::string::npos);

  const auto doc = open_text(envelope_text("test-key", sig, literal), keys);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(doc->build.title, "Caf\xc3\xa9 \"\xe2\x80\x94\" \xf0\x9f\x8e\xae\n");

  // Member order, extra members and the array form do not matter.
  const std::string reordered =
      fmt::format(R"( {{"payload":{},"extra":{{"a":[1,2]}},"sig":"{}","kid":"test-key"}} )", literal, sig);
  EXPECT_TRUE(open_text(reordered, keys).has_value());
  EXPECT_TRUE(open_text(fmt::format(R"(["test-key","{}",{}])", sig, literal), keys).has_value());
}

TEST_F(OpenSignedDocument, AnyOtherSerialisationOfTheSameRecordFails) {
  const std::string payload = channel_payload("Caf\xc3\xa9");
  const std::string sig = sig_of(key, payload);
  const auto record = json::parse<ChannelDoc>(payload).value();

  std::string escaped_inside = payload;  // the same record with the é escaped inside the payload
  escaped_inside.replace(escaped_inside.find("\xc3\xa9"), 2, "\\u00e9");
  const std::string variants[] = {
      json::to_pretty(record),       // other whitespace
      payload + " ",                 // trailing blank
      escaped_inside,                // other escapes
      R"({"required":false,)" + payload.substr(1, payload.rfind(',') - 1) + "}",  // member order
  };
  for (const auto& variant : variants) {
    ASSERT_EQ(json::parse<ChannelDoc>(variant).value(), record);
    EXPECT_EQ(error_text(open_text(envelope_text("test-key", sig, escape_everything(variant)), keys)),
              "update information could not be verified: signature does not match")
        << variant;
  }
}

TEST_F(OpenSignedDocument, MalformedSignatures) {
  std::string payload = channel_payload();
  std::string sig = sig_of(key, payload);
  // Find a signature that uses both '+' and '/' so the URL-safe variant changes something.
  for (int i = 0; sig.find('+') == std::string::npos || sig.find('/') == std::string::npos; ++i) {
    payload = channel_payload("v" + std::to_string(i));
    sig = sig_of(key, payload);
  }
  ASSERT_EQ(sig.size(), 88u);
  std::string url_safe = sig;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const auto raw = base64_decode_strict(sig).value();
  std::vector<std::uint8_t> longer = raw;
  longer.push_back(0);

  const std::string bad[] = {
      sig.substr(0, 86),                        // padding dropped
      sig.substr(0, 40) + "\\n" + sig.substr(40),  // line break inside (escaped in JSON)
      url_safe,
      base64_encode(std::span(raw).first(63)),
      base64_encode(longer),
      "",
  };
  for (const auto& s : bad) {
    EXPECT_EQ(error_text(open_text(envelope_text("test-key", s, escape_everything(payload)), keys)),
              "update information could not be verified: malformed signature")
        << s;
  }
  EXPECT_TRUE(open_text(envelope_text("test-key", sig, escape_everything(payload)), keys).has_value());
}

TEST_F(OpenSignedDocument, BytesThatAreNoEnvelope) {
  const std::string payload = channel_payload();
  const std::string good = pack::sign_document(key, payload);
  const std::string sig = sig_of(key, payload);
  struct Case {
    std::string bytes;
    std::string reader_text;
  };
  const Case cases[] = {
      {"<html><body>502 Bad Gateway</body></html>", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xef\xbb\xbf" + good, "expected value at line 1 column 1"},
      {fmt::format(R"({{"kid":"test-key","sig":"{}","payload":{}}})", sig, payload),
       "invalid type: map, expected a string at line 1 column 125"},
      {R"({"kid":"test-key","payload":"{}"})", "missing field `sig` at line 1 column 33"},
      {R"({"kid":"a","kid":"b","sig":"","payload":""})", "duplicate field `kid` at line 1 column 16"},
      {good + "x", "trailing characters at line 1 column " + std::to_string(good.size() + 1)},
  };
  for (const auto& c : cases) {
    const auto r = open_text(c.bytes, keys);
    ASSERT_FALSE(r.has_value()) << c.bytes;
    EXPECT_TRUE(r.error().is(ErrorKind::Unverified));
    EXPECT_EQ(r.error().detail(), "not a signed document (" + c.reader_text + ")") << c.bytes;
  }
  // Blanks around the object are fine.
  EXPECT_TRUE(open_text(" \t\r\n" + good + "\n", keys).has_value());
}

TEST_F(OpenSignedDocument, FailuresComeInTheirOrder) {
  // Unknown key before a malformed signature, a malformed signature before a bad payload.
  EXPECT_EQ(error_text(open_text(R"({"kid":"other","sig":"x","payload":"{"})", keys)),
            "update information could not be verified: signed with unknown key 'other'");
  EXPECT_EQ(error_text(open_text(R"({"kid":"test-key","sig":"x","payload":"{"})", keys)),
            "update information could not be verified: malformed signature");
  // A valid signature over a payload that is not a channel document is invalid data, not an
  // unverified document.
  std::string missing = channel_payload();
  missing.erase(missing.find(R"("storedSize":3,)"), 15);
  struct Case {
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {missing, "invalid data: signed document payload: missing field `storedSize` at line 1 column 342"},
      {R"({"schema":"1"})", "invalid data: signed document payload: invalid type: string \"1\", expected u32 at line 1 column 13"},
      {channel_payload() + " x", "invalid data: signed document payload: trailing characters at line 1 column 377"},
      {"", "invalid data: signed document payload: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(open_text(pack::sign_document(key, c.payload), keys)), c.error) << c.payload;
  }
}

TEST_F(OpenSignedDocument, StrictVerificationRefusesMalleableAndDegenerateSignatures) {
  ASSERT_GE(sodium_init(), 0);
  const std::string payload = channel_payload();
  const auto sig = key.sign(payload);
  const auto public_key = base64_decode_strict(key.trusted_key().public_key).value();
  const auto open_with = [&](std::span<const std::uint8_t> s) {
    return error_text(open_text(envelope_text("test-key", base64_encode(s), escape_everything(payload)), keys));
  };
  ASSERT_EQ(open_with(sig), "(opened)");

  // S + L: the same scalar modulo the group order, so the equation still holds; only the
  // "fully reduced" rule refuses it.
  static constexpr std::array<std::uint8_t, 32> kOrder = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  auto unreduced = sig;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = unreduced[32 + i] + kOrder[i] + carry;
    unreduced[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_EQ(open_with(unreduced), "update information could not be verified: signature does not match");

  // R = identity (small order) with S = h * a: valid under the plain equation S B = R + h A,
  // refused because R has small order.
  std::array<std::uint8_t, 64> expanded;
  crypto_hash_sha512(expanded.data(), key.seed().data(), 32);
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 64> wide{};
  std::copy_n(expanded.begin(), 32, wide.begin());
  crypto_core_ed25519_scalar_reduce(a.data(), wide.data());
  std::array<std::uint8_t, 64> forged = {1};  // R = identity
  crypto_hash_sha512_state state;
  std::array<std::uint8_t, 64> digest;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, forged.data(), 32);
  crypto_hash_sha512_update(&state, public_key.data(), 32);
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  crypto_hash_sha512_final(&state, digest.data());
  std::array<std::uint8_t, 32> h;
  crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
  crypto_core_ed25519_scalar_mul(forged.data() + 32, h.data(), a.data());
  // The equation holds: S B = h A.
  std::array<std::uint8_t, 32> sb, ha;
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), forged.data() + 32), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ha.data(), h.data(), public_key.data()), 0);
  ASSERT_EQ(sb, ha);
  EXPECT_EQ(open_with(forged), "update information could not be verified: signature does not match");

  // The same R written with y + p (a non-canonical encoding of the identity).
  auto noncanonical = forged;
  std::copy_n(base64_decode_strict("7v///////////////////////////////////////38=").value().begin(), 32,
              noncanonical.begin());
  EXPECT_EQ(open_with(noncanonical), "update information could not be verified: signature does not match");

  // One flipped bit anywhere.
  for (const std::size_t at : {0u, 31u, 32u, 63u}) {
    auto flipped = sig;
    flipped[at] ^= 1;
    EXPECT_EQ(open_with(flipped), "update information could not be verified: signature does not match") << at;
  }
}

}  // namespace
}  // namespace tarvo::core
