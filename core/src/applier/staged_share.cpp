// How much of a download an interrupted pass kept, told from the staging folder without reading
// the staged files' bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "applier/detail.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

namespace {

namespace fs = std::filesystem;

// The staging folder of the build whose manifest was written last.
std::optional<fs::path> latest_staging(const fs::path& install_dir) {
  std::optional<fs::path> latest;
  std::int64_t latest_time = 0;
  std::error_code ec;
  for (fs::directory_iterator it(staging_dir(install_dir), ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    const fs::path manifest = it->path() / "manifest.json.zst";
    if (::lstat(manifest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t time = stamp_mtime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (!latest || time > latest_time) {
      latest = it->path();
      latest_time = time;
    }
  }
  return latest;
}

// Whether the file system of `folder` reports blocks reserved for a file but never written as
// holes (lseek SEEK_DATA skips them). Elsewhere (FAT, exFAT, network file systems) reserving may
// write zeros, or holes are not reported at all, and every staged byte would look written.
bool holes_tell_what_was_written(const fs::path& folder) {
  struct statfs st {};
  if (::statfs(folder.c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlayfs (over one of these, as in containers)
      return true;
    default:
      return false;
  }
}

// The bytes of the first `size` bytes of `fd` that hold data.
std::uint64_t written_bytes(int fd, std::uint64_t size) {
  const auto end = static_cast<off_t>(size);
  std::uint64_t data = 0;
  off_t at = 0;
  while (at < end) {
    const off_t start = ::lseek(fd, at, SEEK_DATA);
    // ENXIO, or data only past the end: the rest is hole.
    if (start < 0 || start >= end) break;
    const off_t stop = ::lseek(fd, start, SEEK_HOLE);
    if (stop < 0) return data;
    data += static_cast<std::uint64_t>(std::min(stop, end) - start);
    at = stop;
  }
  return data;
}

}  // namespace

std::optional<StagedShare> staged_share(const fs::path& install_dir) {
  const std::optional<fs::path> staging = latest_staging(install_dir);
  if (!staging) return std::nullopt;
  auto manifest = read_manifest_file(*staging / "manifest.json.zst");
  if (!manifest || !*manifest) return std::nullopt;
  const std::unordered_set<std::string> done =
      applier_detail::read_done_log_lines(*staging / "done.log", applier_detail::done_log_limit(**manifest)).entries;
  const fs::path files = *staging / "files";

  StagedShare share;
  share.build_id = (*manifest)->build_id;
  share.by_extents = holes_tell_what_was_written(files);
  for (const ManifestFile& file : (*manifest)->files) {
    const fs::path path = join_relative_path(files, file.path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Another account's file is not kept: the pass makes it anew.
    if (!applier_detail::made_by_this_user(st)) continue;
    share.total_bytes += file.size;
    ++share.total_files;
    if (static_cast<std::uint64_t>(st.st_size) == file.size && done.contains(file.path)) {
      share.kept_bytes += file.size;
      ++share.kept_files;
      continue;
    }
    if (file.size == 0 || !share.by_extents) continue;
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.ok()) {
      share.kept_bytes += std::min(written_bytes(fd.get(), std::min<std::uint64_t>(file.size, st.st_size)), file.size);
    }
  }
  return share;
}

}  // namespace tarvo::core
