// BLAKE3 against the official test vectors (hash mode: the first 32 bytes and the extended output).
#include <gtest/gtest.h>

#include <vector>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/json.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

// One entry of the vector file: the input length and the expected output as lowercase hex, whose
// first 64 digits are the 32-byte hash.
struct VectorCase {
  std::uint64_t input_len = 0;
  std::string hash;
};
struct VectorFile {
  std::vector<VectorCase> cases;
};

}  // namespace

namespace json {
template <>
struct Record<VectorCase> {
  static constexpr std::string_view name = "VectorCase";
  // Maps the JSON keys "input_len" and "hash" onto the struct members, so json::parse can fill a
  // VectorCase.
  static constexpr auto fields = std::make_tuple(field("input_len", &VectorCase::input_len), field("hash", &VectorCase::hash));
};
template <>
struct Record<VectorFile> {
  static constexpr std::string_view name = "VectorFile";
  static constexpr auto fields = std::make_tuple(field("cases", &VectorFile::cases));
};
}  // namespace json

namespace {

TEST(Blake3, OfficialVectors) {
  const auto file = json::parse<VectorFile>(test::read_file(test::data_dir() / "blake3_test_vectors.json"));
  ASSERT_TRUE(file.has_value()) << file.error().text();
  // Checking the count keeps a truncated or misread file from passing with fewer checks.
  ASSERT_EQ(file->cases.size(), 35u);
  for (const VectorCase& c : file->cases) {
    std::vector<std::uint8_t> input(c.input_len);
    // Byte i is i mod 251, so byte 250 is 250, byte 251 is 0 and byte 252 is 1. The vectors were
    // made from this pattern.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    // The one-shot hash is compared against only the first 32 bytes (64 hex digits) of the
    // expected output.
    EXPECT_EQ(hex_display(blake3(input)), c.hash.substr(0, 64)) << c.input_len;

    // Fed in uneven pieces, with the extended output.
    Blake3Hasher h;
    std::size_t at = 0;
    // Pieces grow 1, 4, 13, 40, 121 and so on, so updates split the input at uneven offsets. The
    // min below clamps the last piece: an input of 100 is fed as 1, 4, 13, 40 and then 42.
    for (std::size_t piece = 1; at < input.size(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, input.size() - at);
      h.update(std::span(input).subspan(at, n));
      at += n;
    }
    // The output length in bytes is half the hex length, so finalize fills the whole extended
    // output and it is compared in full.
    std::vector<std::uint8_t> extended(c.hash.size() / 2);
    h.finalize(extended);
    EXPECT_EQ(hex_lower(extended), c.hash) << c.input_len;
  }
}

TEST(DigestText, ReadsEitherCaseAndWritesLower) {
  std::string upper(64, 'A');
  const auto d = parse_digest_text(upper);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(hex_display(*d), std::string(64, 'a'));
  // Lengths 63 and 65, a non-hex digit at the end or at the start, a slash in the middle, and a
  // short word. Each must give the same error text with the input quoted.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", "g" + std::string(63, 'a'), std::string(31, 'a') + "/" + std::string(32, 'a'), std::string("xyz")}) {
    const auto r = parse_digest_text(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "invalid data: bad hash '" + bad + "'");
  }
  // 64 bytes that hold a non-ASCII character are not 64 digits.
  EXPECT_FALSE(parse_digest_text(std::string(62, 'a') + "\xC3\xA9").has_value());

  Digest seq;
  // Bytes 0 to 31 in order check both byte order and lowercase output.
  for (std::uint8_t i = 0; i < 32; ++i) seq.bytes[i] = i;
  EXPECT_EQ(hex_display(seq), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

}  // namespace
}  // namespace tarvo::core
