// The chunker against the published FastCDC 2020 reference: its tables, and every cut and
// chunk digest of the reference vectors. Agreement with our own packer would prove nothing;
// these vectors are what keeps boundaries where other packers put them.
#include "tarvo/core/chunker.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tarvo/core/digest.hpp"
#include "fastcdc_vectors.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using test::VectorCase;
using test::VectorChunk;

std::vector<VectorChunk> describe(std::span<const std::uint8_t> data,
                                  const std::vector<std::pair<std::uint64_t, std::uint32_t>>& cuts) {
  std::vector<VectorChunk> out;
  for (const auto& [offset, length] : cuts) {
    out.push_back({offset, length, hex_display(blake3(data.subspan(offset, length)))});
  }
  return out;
}

class ReferenceVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(ReferenceVectors, EveryChunkMatchesWhetherCutWholeOrStreamed) {
  const VectorCase& c = GetParam();
  ASSERT_FALSE(c.generator.empty());
  const std::vector<std::uint8_t> data = test::generate_vector_input(c);
  ASSERT_EQ(hex_lower(std::span(data).first(std::min<std::size_t>(16, data.size()))), c.first16);
  ASSERT_EQ(hex_display(blake3(data)), c.data_blake3);

  const FastCdc cdc(c.min, c.avg, c.max);
  EXPECT_EQ(cdc.bits(), c.bits);
  EXPECT_EQ(cdc.small_mask(), c.mask_s);
  EXPECT_EQ(cdc.large_mask(), c.mask_l);

  EXPECT_EQ(describe(data, cdc.cut_all(data)), c.chunks);

  // Streamed through reads of odd sizes, so refills land everywhere relative to the cuts.
  // The consumed bytes, hashed as they pass, give the digest of the whole input.
  std::mt19937 rng(7);
  std::size_t pos = 0;
  Blake3Hasher whole;
  StreamChunker stream(
      cdc,
      [&](std::span<std::uint8_t> out) -> std::expected<std::size_t, platform::OsError> {
        const std::size_t want = std::uniform_int_distribution<std::size_t>(1, 3 * c.max)(rng);
        const std::size_t n = std::min({want, out.size(), data.size() - pos});
        if (n > 0) std::memcpy(out.data(), data.data() + pos, n);
        pos += n;
        return n;
      },
      [&](std::span<const std::uint8_t> bytes) { whole.update(bytes); });
  std::vector<VectorChunk> streamed;
  for (;;) {
    auto next = stream.next();
    ASSERT_TRUE(next.has_value());
    if (!next->has_value()) break;
    const StreamChunk& chunk = **next;
    streamed.push_back({chunk.offset, static_cast<std::uint32_t>(chunk.bytes.size()), hex_display(blake3(chunk.bytes))});
  }
  EXPECT_EQ(streamed, c.chunks);
  EXPECT_EQ(hex_display(whole.finalize()), c.data_blake3);
}

INSTANTIATE_TEST_SUITE_P(FastCdc2020, ReferenceVectors, ::testing::ValuesIn(test::load_fastcdc_vectors()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(FastCdcTables, EqualThePublishedTables) {
  std::ifstream in(test::data_dir() / "fastcdc2020_tables.txt");
  std::map<std::string, std::vector<std::uint64_t>> tables;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.rfind("## SECTION ", 0) == 0) {
      std::istringstream words(line.substr(11));
      words >> section;
    } else if (!line.empty() && line[0] != '#') {
      tables[section].push_back(std::stoull(line, nullptr, 16));
    }
  }
  const auto as_vector = [](auto span) { return std::vector<std::uint64_t>(span.begin(), span.end()); };
  EXPECT_EQ(tables["GEAR"], as_vector(fastcdc::gear_table()));
  EXPECT_EQ(tables["GEAR_LS"], as_vector(fastcdc::gear_ls_table()));
  EXPECT_EQ(tables["MASKS"], as_vector(fastcdc::masks_table()));
}

TEST(FastCdcParameters, BitsAreTheRoundedLogarithmOfTheAverage) {
  // Flooring instead of rounding moves every cut for an average that is not a power of two.
  const struct {
    std::uint32_t avg;
    unsigned bits;
  } cases[] = {{256, 8}, {3000, 12}, {5792, 12}, {5793, 13}, {8192, 13}, {65536, 16}, {4194304, 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avg);
    const FastCdc cdc(64, c.avg, 16777216);
    EXPECT_EQ(cdc.bits(), c.bits);
    EXPECT_EQ(cdc.small_mask(), fastcdc::masks_table()[c.bits + 1]);
    EXPECT_EQ(cdc.large_mask(), fastcdc::masks_table()[c.bits - 1]);
  }
}

TEST(StreamChunker, HandsOutTheFailureOfARead) {
  const FastCdc cdc(64, 256, 1024);
  int calls = 0;
  StreamChunker stream(cdc, [&](std::span<std::uint8_t> out) -> std::expected<std::size_t, platform::OsError> {
    if (++calls > 1) return std::unexpected(platform::OsError::from_errno(EIO));
    std::memset(out.data(), 1, 100);
    return 100;
  });
  const auto next = stream.next();
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().code, EIO);
}

}  // namespace
}  // namespace tarvo::core
