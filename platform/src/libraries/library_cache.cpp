// read_library_cache: the names and files of /etc/ld.so.cache.
#include "tarvo/platform/libraries/library_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform::libraries {

namespace {

// Far above any system's cache (tens of kilobytes).
constexpr off_t kLargestCache = 64 << 20;

constexpr std::string_view kOldMagic = "ld.so-1.7.0";
constexpr std::string_view kNewMagic = "glibc-ld.so.cache1.1";
// The old header: its magic (12 bytes with the padding) and the count; 12-byte entries.
constexpr std::size_t kOldHeader = 16;
constexpr std::size_t kOldEntry = 12;
// The new header: magic and version, count, strings' length, flags and padding, extension
// offset, 3 unused words; 24-byte entries (flags, key, value, os version, hwcap).
constexpr std::size_t kNewHeader = 48;
constexpr std::size_t kNewEntry = 24;

std::uint32_t word_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

std::optional<std::multimap<std::string, std::string>> read_library_cache(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestCache) return std::nullopt;
  std::string file;
  if (!read_all(fd.get(), file)) return std::nullopt;
  std::string_view bytes(file);

  std::size_t start = 0;
  if (bytes.starts_with(kOldMagic)) {
    if (bytes.size() < kOldHeader) return std::nullopt;
    const std::uint64_t old_size = kOldHeader + std::uint64_t{word_at(bytes, 12)} * kOldEntry;
    // The new part follows, aligned to 8 bytes.
    start = static_cast<std::size_t>(std::min<std::uint64_t>((old_size + 7) & ~std::uint64_t{7}, bytes.size()));
  }
  const std::string_view cache = bytes.substr(start);
  if (!cache.starts_with(kNewMagic) || cache.size() < kNewHeader) return std::nullopt;
  const std::uint64_t count = word_at(cache, 20);
  if (count > (cache.size() - kNewHeader) / kNewEntry) return std::nullopt;

  // Both offsets count from the start of the new header.
  const auto text_at = [&](std::uint32_t offset) -> std::optional<std::string> {
    if (offset >= cache.size()) return std::nullopt;
    const std::string_view rest = cache.substr(offset);
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, end));
  };
  std::multimap<std::string, std::string> names;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = kNewHeader + static_cast<std::size_t>(i) * kNewEntry;
    auto key = text_at(word_at(cache, entry + 4));
    auto value = text_at(word_at(cache, entry + 8));
    if (!key || !value) return std::nullopt;
    names.emplace(std::move(*key), std::move(*value));
  }
  return names;
}

}  // namespace tarvo::platform::libraries
