#pragma once
// Small fixtures shared by the engine's tests: temporary folders, files, zstd frames.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, std::string_view content);
std::string read_file(const std::filesystem::path& p);

std::vector<std::uint8_t> bytes_of(std::string_view s);
std::string text_of(std::span<const std::uint8_t> b);

// One zstd frame of `data` at `level`.
std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> data, int level = 3);
std::vector<std::uint8_t> zstd_compress(std::string_view data, int level = 3);

// Where the test's data files are (core/tests/data).
std::filesystem::path data_dir();

}  // namespace tarvo::test
