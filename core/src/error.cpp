/*
 * Builds CoreError values through named factory functions, each setting the ErrorKind and only the
 * fields that kind's message reads. display turns a value back into one line of text by switching
 * on that kind. Overloads taking a filesystem path convert it with path_display first, so every
 * stored path is a string. create_folder_levels makes each missing level of a folder and returns
 * the levels it made itself; create_folder discards that list, and create_private_folder leaves
 * the work to the platform helper and wraps its error as Io.
 */
#include "tarvo/core/error.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "tarvo/core/utf8.hpp"
#include "tarvo/platform/private_dir.hpp"

namespace tarvo::core {

// An Io error keeps the operation, the path and the OS error, and display prints all three as
// "could not <op> <path>: <error text>".
CoreError CoreError::io(std::string_view op, std::string path, platform::OsError source) {
  CoreError e(ErrorKind::Io);
  e.op_ = op;
  e.path_ = std::move(path);
  e.source_ = std::move(source);
  return e;
}

CoreError CoreError::io(std::string_view op, const std::filesystem::path& path, platform::OsError source) {
  return io(op, path_display(path), std::move(source));
}

CoreError CoreError::download(std::string url, std::string reason) {
  CoreError e(ErrorKind::Download);
  e.url_ = std::move(url);
  e.text_ = std::move(reason);
  return e;
}

CoreError CoreError::http_status(std::uint16_t status, std::string url) {
  CoreError e(ErrorKind::HttpStatus);
  e.status_ = status;
  e.url_ = std::move(url);
  return e;
}

CoreError CoreError::integrity(std::string detail) {
  CoreError e(ErrorKind::Integrity);
  e.text_ = std::move(detail);
  return e;
}

CoreError CoreError::unverified(std::string detail) {
  CoreError e(ErrorKind::Unverified);
  e.text_ = std::move(detail);
  return e;
}

CoreError CoreError::invalid_data(std::string detail) {
  CoreError e(ErrorKind::InvalidData);
  e.text_ = std::move(detail);
  return e;
}

// need and free are byte counts shown as given; nothing here checks that need exceeds free.
CoreError CoreError::disk_space(std::string path, std::uint64_t need, std::uint64_t free) {
  CoreError e(ErrorKind::DiskSpace);
  e.path_ = std::move(path);
  e.need_ = need;
  e.free_ = free;
  return e;
}

CoreError CoreError::in_use(std::string path) {
  CoreError e(ErrorKind::InUse);
  e.path_ = std::move(path);
  return e;
}

CoreError CoreError::in_use(const std::filesystem::path& path) { return in_use(path_display(path)); }

// The refusal is kept in source_, but display's InUse case prints only the path.
CoreError CoreError::in_use(const std::filesystem::path& path, platform::OsError refusal) {
  CoreError e = in_use(path_display(path));
  e.source_ = std::move(refusal);
  return e;
}

CoreError CoreError::cancelled() { return CoreError(ErrorKind::Cancelled); }

std::string CoreError::display() const {
  switch (kind_) {
    case ErrorKind::Io:
      return fmt::format("could not {} {}: {}", op_, path_, source_.text());
    case ErrorKind::Download:
      return fmt::format("could not download {}: {}", url_, text_);
    case ErrorKind::HttpStatus:
      return fmt::format("download server answered HTTP {} for {}", status_, url_);
    case ErrorKind::Integrity:
      return fmt::format("downloaded data failed its integrity check ({})", text_);
    case ErrorKind::Unverified:
      return fmt::format("update information could not be verified: {}", text_);
    case ErrorKind::InvalidData:
      return fmt::format("invalid data: {}", text_);
    case ErrorKind::DiskSpace:
      return fmt::format("not enough disk space on {}: need {} bytes, {} free", path_, need_, free_);
    case ErrorKind::InUse:
      return fmt::format("{} is in use; close the game and try again", path_);
    case ErrorKind::Cancelled:
      return "cancelled";
  }
  // Reached only when kind_ matches none of the cases above.
  return "cancelled";
}

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Made folders get no write permission for group or others whatever the umask: on desktops
// whose umask is 002 the group could otherwise change the game the player runs, and the
// install-folder check would refuse the launcher's own folders.
Result<std::vector<std::filesystem::path>> create_folder_levels(const std::filesystem::path& folder) {
  // mkdir applies the umask, which can only clear bits: umask 002 leaves 0755, and umask 077 gives
  // 0700.
  constexpr mode_t kFolderMode = 0755;
  const auto fail = [&](int code) {
    return std::unexpected(CoreError::io(io_op::create_folder, folder, platform::OsError::from_errno(code)));
  };
  // The levels that are not there yet, deepest first; ".." and links are left to the system,
  // as they are when the levels are made one after the other.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path level = folder;
  for (;;) {
    struct stat st {};
    // Walks upward until a level exists. For "a/b/c" with only "a" present, "a/b/c" and "a/b" fail
    // with ENOENT and are pushed, then "a" is found and the walk stops.
    if (::stat(level.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
      break;
    }
    // Any other failure, such as EACCES, ends the walk with that code before anything is made.
    if (errno != ENOENT) return fail(errno);
    std::filesystem::path parent = level.parent_path();
    // The top is reached when a relative path such as "a" has an empty parent, or when a root's
    // parent equals itself.
    const bool top = parent.empty() || parent == level;
    missing.push_back(std::move(level));
    if (top) break;
    level = std::move(parent);
  }
  std::vector<std::filesystem::path> made;
  // Reversed so the shallowest level is made first: "a/b" before "a/b/c".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) == 0) {
      // Without a trailing separator, so that its parent is the folder its entry was made in.
      std::string text = it->string();
      while (text.size() > 1 && text.ends_with('/')) text.pop_back();
      // Only levels this call created go into the list; ones found existing through EEXIST are
      // skipped.
      made.emplace_back(std::move(text));
      continue;
    }
    // Saved before stat below can overwrite errno.
    const int code = errno;
    // Made meanwhile by someone else, or the same folder again after a "..".
    struct stat st {};
    if (code == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(code);
  }
  // Empty when the folder already existed.
  return made;
}

Result<void> create_folder(const std::filesystem::path& folder) {
  auto made = create_folder_levels(folder);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

Result<void> create_private_folder(const std::filesystem::path& folder) {
  if (auto made = platform::create_private_dir(folder); !made) {
    return std::unexpected(CoreError::io(io_op::create_folder, folder, std::move(made.error())));
  }
  return {};
}

CoreError unsafe_path_error(std::string_view path, std::string_view reason) {
  // Both the path and the reason are quoted into InvalidData text.
  return CoreError::invalid_data(fmt::format("unsafe path '{}': {}", path, reason));
}

CoreError thread_pool_error(std::string_view failure) {
  return CoreError::invalid_data(fmt::format("thread pool: {}", failure));
}

std::string connection_closed_early() { return "connection closed early"; }

}  // namespace tarvo::core
