#pragma once
// The engine's one error type. Every fallible core operation returns
// std::expected<T, CoreError>; the display text is what the player reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>
#include <string>
#include <string_view>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::core {

// The order is the kind's number (0 to 8); the launcher maps kinds to its error codes.
enum class ErrorKind : std::uint8_t {
  Io,
  Download,
  HttpStatus,
  Integrity,
  Unverified,
  InvalidData,
  DiskSpace,
  InUse,
  Cancelled,
};

class CoreError {
 public:
  // `op` is one of the thirteen operation words (see io_op below).
  static CoreError io(std::string_view op, std::string path, platform::OsError source);
  static CoreError io(std::string_view op, const std::filesystem::path& path, platform::OsError source);
  static CoreError download(std::string url, std::string reason);
  static CoreError http_status(std::uint16_t status, std::string url);
  static CoreError integrity(std::string detail);
  static CoreError unverified(std::string detail);
  static CoreError invalid_data(std::string detail);
  static CoreError disk_space(std::string path, std::uint64_t need, std::uint64_t free);
  static CoreError in_use(std::string path);
  static CoreError in_use(const std::filesystem::path& path);
  // With the system's last refusal, which says why the file could not go when nothing held it
  // (on Linux nothing keeps a file from being deleted or replaced, but permissions do).
  static CoreError in_use(const std::filesystem::path& path, platform::OsError refusal);
  static CoreError cancelled();

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }

  // Io; InUse: the last refusal, when known (code 0 otherwise)
  std::string_view op() const { return op_; }
  const platform::OsError& os_error() const { return source_; }
  // Io, DiskSpace, InUse
  const std::string& path() const { return path_; }
  // Download, HttpStatus
  const std::string& url() const { return url_; }
  // Download
  const std::string& reason() const { return text_; }
  // Integrity, Unverified, InvalidData
  const std::string& detail() const { return text_; }
  std::uint16_t status() const { return status_; }
  std::uint64_t need() const { return need_; }
  std::uint64_t free() const { return free_; }

  // The fixed English sentence of the kind, fields filled in; nothing else added.
  std::string display() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  explicit CoreError(ErrorKind kind) : kind_(kind) {}

  ErrorKind kind_;
  std::string_view op_;
  std::string path_;
  platform::OsError source_;
  std::string url_;
  std::string text_;
  std::uint16_t status_ = 0;
  std::uint64_t need_ = 0;
  std::uint64_t free_ = 0;
};

// Operation words of Io errors.
namespace io_op {
inline constexpr std::string_view create_folder = "create folder";
inline constexpr std::string_view create = "create";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view read = "read";
inline constexpr std::string_view write = "write";
inline constexpr std::string_view flush = "flush";
inline constexpr std::string_view replace = "replace";
inline constexpr std::string_view copy = "copy";
inline constexpr std::string_view remove = "delete";
inline constexpr std::string_view inspect = "inspect";
inline constexpr std::string_view allocate = "allocate";
inline constexpr std::string_view query_free_space = "query free space on";
// Taking the launcher's lock file of a game folder.
inline constexpr std::string_view lock = "lock";
}  // namespace io_op

template <class T>
using Result = std::expected<T, CoreError>;

// The display text of a local path: the path as text, bytes that are not UTF-8 shown as U+FFFD.
std::string path_display(const std::filesystem::path& path);

// Creates `folder` and every missing parent, each with mode 0755 (less what the umask takes);
// an existing folder is success and keeps its mode.
Result<void> create_folder(const std::filesystem::path& folder);

// As create_folder, for the launcher's own folders (the data folder's records, caches, run
// folders): each level made here is 0700, set whatever the umask, so nobody else may read
// what it will hold. An existing folder keeps its mode.
Result<void> create_private_folder(const std::filesystem::path& folder);

// As create_folder, and answers the levels this call made, outermost first, each as the path
// it was made at (as written, ".." and links left to the system, no trailing separator), so
// that each one's parent path leads to the folder its entry is in. A level someone else made
// meanwhile, or one met again after a "..", is not among them.
Result<std::vector<std::filesystem::path>> create_folder_levels(const std::filesystem::path& folder);

// InvalidData "unsafe path '{}': {}".
CoreError unsafe_path_error(std::string_view path, std::string_view reason);
// InvalidData "thread pool: {}".
CoreError thread_pool_error(std::string_view failure);
// The Download reason for a body whose length differs from the announced one.
std::string connection_closed_early();

}  // namespace tarvo::core
