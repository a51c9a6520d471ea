#include <cerrno>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/remote.hpp"

namespace tarvo::core {

Result<void> check_remote_path(std::string_view path) {
  bool bad = path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos;
  std::size_t start = 0;
  while (!bad) {
    const std::size_t slash = path.find('/', start);
    const std::string_view c = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (c == "." || c == "..") bad = true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (bad) return std::unexpected(CoreError::invalid_data("bad remote path '" + std::string(path) + "'"));
  return {};
}

Result<Bytes> LocalFolderSource::fetch(std::string_view path, bool /*no_cache*/, const TransferControl& control,
                                       const ProgressDelta& progress) {
  if (auto ok = check_remote_path(path); !ok) return std::unexpected(std::move(ok.error()));
  if (control.cancelled()) return std::unexpected(CoreError::cancelled());
  const std::filesystem::path full = join_relative_path(folder_, path);
  auto bytes = read_whole_file(full);
  if (!bytes) {
    // A missing file, or a missing folder on its way, reads exactly like an object missing on
    // a server, so callers treat both sources alike.
    const int code = bytes.error().os_error().code;
    if (code == ENOENT || code == ENOTDIR) return std::unexpected(CoreError::http_status(404, path_display(full)));
    return std::unexpected(std::move(bytes.error()));
  }
  if (progress) progress(static_cast<std::int64_t>(bytes->size()));
  return std::move(*bytes);
}

std::string LocalFolderSource::describe() const { return path_display(folder_); }

}  // namespace tarvo::core
