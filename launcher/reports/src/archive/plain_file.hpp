#pragma once
// Reading a collected file without following a link planted in its place. Internal to the
// report archive; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collect.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher::report_detail {

// The whole content of the plain file at `path`, when it holds at most `limit` bytes. None
// when it is missing, a link, a folder or anything but a plain file (a pipe would block the
// report), cannot be read, or holds more than `limit` bytes.
std::optional<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit);

// Up to `count` bytes of the open file `fd` from `offset`, fewer when the file ends first; none
// on a read error.
std::optional<std::string> read_span(int fd, std::uint64_t offset, std::uint64_t count);

// What is read of a large file's start to find how it is written (a byte-order mark is only
// there).
inline constexpr std::uint64_t kTextHeadBytes = 64 * 1024;

// The text of the open file `fd` of `size` bytes, larger than kReportTailBytes, whose start
// says `form`: read_file_tail's tail and header line.
std::optional<std::string> read_text_tail(int fd, std::uint64_t size, const TextForm& form);

// Seconds and nanoseconds since 1970 of the last write of `path` itself (a link is not
// followed); none when its metadata cannot be read.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};
std::optional<FileTime> modified_time(const std::filesystem::path& path);

// The names in `folder`, in byte order ("." and ".." left out); empty when it cannot be listed,
// or when `folder` itself is a link and `follow_link` is false.
std::vector<std::string> folder_names(const std::filesystem::path& folder, bool follow_link = true);

}  // namespace tarvo::launcher::report_detail
