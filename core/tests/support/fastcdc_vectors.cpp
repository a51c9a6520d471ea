/*
 * Reads the FastCDC reference vector file into VectorCase records and rebuilds the input bytes
 * that each case describes. load_fastcdc_vectors walks the file line by line: a "CASE " line opens
 * a new record, and each later line that matches a known pattern fills in that record.
 * fastcdc_vector parses the file once, keeps the result and looks cases up by name.
 * generate_vector_input turns a case's generator, seed and length back into bytes.
 */
#include "fastcdc_vectors.hpp"

#include <fstream>
#include <regex>
#include <stdexcept>

#include "test_support.hpp"

namespace tarvo::test {

// Printer that GoogleTest picks up, so a failed chunk comparison shows offset,length,digest
// instead of raw bytes.
void PrintTo(const VectorChunk& c, std::ostream* os) { *os << c.offset << "," << c.length << "," << c.blake3; }

std::vector<VectorCase> load_fastcdc_vectors() {
  std::ifstream in(data_dir() / "fastcdc2020_vectors.txt");
  std::vector<VectorCase> cases;
  // The seed group is optional, so ZERO and RAMP lines with no seed also match.
  const std::regex data_re(R"(^data = (RAND|ZERO|RAMP)\((?:seed=(\d+), )?length=(\d+)\)$)");
  const std::regex sizes_re(R"(^min = (\d+), avg = (\d+), max = (\d+)$)");
  const std::regex bits_re(R"(^bits = (\d+), mask_s = MASKS\[\d+\] = (0x[0-9a-f]+), mask_l = MASKS\[\d+\] = (0x[0-9a-f]+)$)");
  const std::regex chunk_re(R"(^(\d+),(\d+),([0-9a-f]{64})$)");
  std::string line;
  std::smatch m;
  // Stays null until the first CASE line, so any lines before it are skipped.
  VectorCase* cur = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("CASE ", 0) == 0) {
      cases.push_back(VectorCase{.name = line.substr(5)});
      // cases.push_back may move the elements, but cur is reset right after each push and only the
      // last element is ever written through it.
      cur = &cases.back();
    } else if (cur == nullptr || line.empty() || line[0] == '#') {
      continue;
    } else if (std::regex_match(line, m, data_re)) {
      cur->generator = m[1];
      // A missing seed is stored as 0.
      cur->seed = m[2].matched ? std::stoull(m[2]) : 0;
      cur->length = std::stoull(m[3]);
    } else if (line.rfind("data_first16_hex = ", 0) == 0) {
      cur->first16 = line.substr(19);
    } else if (line.rfind("data_blake3 = ", 0) == 0) {
      cur->data_blake3 = line.substr(14);
    } else if (std::regex_match(line, m, sizes_re)) {
      cur->min = static_cast<std::uint32_t>(std::stoul(m[1]));
      cur->avg = static_cast<std::uint32_t>(std::stoul(m[2]));
      cur->max = static_cast<std::uint32_t>(std::stoul(m[3]));
    } else if (std::regex_match(line, m, bits_re)) {
      cur->bits = static_cast<unsigned>(std::stoul(m[1]));
      cur->mask_s = std::stoull(m[2], nullptr, 16);
      cur->mask_l = std::stoull(m[3], nullptr, 16);
    } else if (std::regex_match(line, m, chunk_re)) {
      // Chunks keep the order of the file. Lines that match no pattern are dropped without notice.
      cur->chunks.push_back({std::stoull(m[1]), static_cast<std::uint32_t>(std::stoul(m[2])), m[3]});
    }
  }
  return cases;
}

// Any generator other than RAND or RAMP, ZERO included, leaves the zero-filled buffer as it is.
std::vector<std::uint8_t> generate_vector_input(const VectorCase& c) {
  std::vector<std::uint8_t> data(c.length);
  if (c.generator == "RAND") {
    std::uint64_t state = c.seed;
    // Each step produces one 64-bit word and writes it low byte first. The last word is cut short
    // when the length is not a multiple of 8; for length 10 that means 8 bytes and then 2.
    for (std::size_t i = 0; i < data.size(); i += 8) {
      state += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      const std::uint64_t w = z ^ (z >> 31);
      for (std::size_t k = 0; k < 8 && i + k < data.size(); ++k) data[i + k] = static_cast<std::uint8_t>(w >> (8 * k));
    }
  } else if (c.generator == "RAMP") {
    // RAMP gives 0, 1, …, 255 and then starts again at 0.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 256);
  }
  return data;
}

const VectorCase& fastcdc_vector(const std::string& name) {
  // Parsed on the first call only, and the static initialisation is thread-safe, so the returned
  // references stay valid for the whole run.
  static const std::vector<VectorCase> cases = load_fastcdc_vectors();
  for (const VectorCase& c : cases) {
    if (c.name == name) return c;
  }
  // An unknown name throws, so a misspelt case fails the test loudly.
  throw std::runtime_error("no vector case " + name);
}

}  // namespace tarvo::test
