#pragma once
// The FastCDC 2020 reference vectors (data/fastcdc2020_vectors.txt): each case's input, as
// regenerated from its generator line, its settings and every expected chunk.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::test {

struct VectorChunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::string blake3;  // lower-case hex
  friend bool operator==(const VectorChunk&, const VectorChunk&) = default;
};
void PrintTo(const VectorChunk& c, std::ostream* os);

struct VectorCase {
  std::string name;
  std::string generator;  // RAND, ZERO or RAMP
  std::uint64_t seed = 0;
  std::size_t length = 0;
  std::string first16;      // hex of the first bytes of the input
  std::string data_blake3;  // digest of the whole input
  std::uint32_t min = 0, avg = 0, max = 0;
  unsigned bits = 0;
  std::uint64_t mask_s = 0, mask_l = 0;
  std::vector<VectorChunk> chunks;
};

std::vector<VectorCase> load_fastcdc_vectors();
const VectorCase& fastcdc_vector(const std::string& name);

// The input bytes of a case.
std::vector<std::uint8_t> generate_vector_input(const VectorCase& c);

}  // namespace tarvo::test
