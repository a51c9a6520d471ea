#pragma once
// Reading a collected file without following a link planted in its place. Internal to the
// report archive; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher::report_detail {

// The whole content of the plain file at `path`, when it holds at most `limit` bytes. None
// when it is missing, a link, a folder or anything but a plain file (a pipe would block the
// report), cannot be read, or holds more than `limit` bytes.
std::optional<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit);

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
