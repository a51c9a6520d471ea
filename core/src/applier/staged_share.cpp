// How much of a download an interrupted pass kept, told from the staging folder, reading the
// staged bytes only of chunks too small for the file system to tell.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "applier/detail.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/digest.hpp"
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

// The stretches of the first `size` bytes of `fd` that hold data, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> data_stretches(int fd, std::uint64_t size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
  const auto end = static_cast<off_t>(size);
  off_t at = 0;
  while (at < end) {
    const off_t start = ::lseek(fd, at, SEEK_DATA);
    // ENXIO, or data only past the end: the rest is hole.
    if (start < 0 || start >= end) break;
    const off_t stop = ::lseek(fd, start, SEEK_HOLE);
    if (stop < 0) break;
    stretches.emplace_back(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(std::min(stop, end)));
    at = stop;
  }
  return stretches;
}

// Whether [from, to) lies inside one of the stretches.
bool holds_data(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& stretches, std::uint64_t from,
                std::uint64_t to) {
  if (from == to) return true;
  return std::any_of(stretches.begin(), stretches.end(),
                     [&](const auto& s) { return s.first <= from && to <= s.second; });
}

// The file system tells data from holes by whole blocks, so a block a neighbour wrote holds
// data where a chunk not yet written shares it. A chunk counts as written by its extents only
// where it has a block no other chunk touches; one without such a block counts when its bytes
// read back as the chunk. Counting it by its block alone would show more kept than the resumed
// pass finds, and the progress the player saw would step back when it runs.
bool chunk_written(int fd, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& stretches,
                   std::uint64_t block, std::uint64_t file_size, std::uint64_t from, const ManifestChunk& chunk,
                   Bytes& buffer) {
  const std::uint64_t to = from + chunk.size;
  if (!holds_data(stretches, from, to)) return false;
  const std::uint64_t own_from = from == 0 ? 0 : (from + block - 1) / block * block;
  const std::uint64_t own_to = to == file_size ? to : to / block * block;
  if (own_from < own_to) return true;
  if (buffer.size() < chunk.size) buffer.resize(chunk.size);
  const std::span<std::uint8_t> bytes(buffer.data(), chunk.size);
  return applier_detail::read_exactly(fd, bytes, from) && blake3(bytes) == chunk.id;
}

}  // namespace

std::optional<StagedShare> staged_share(const fs::path& install_dir, std::span<const ReuseFolder> reuse_folders) {
  const std::optional<fs::path> staging = latest_staging(install_dir);
  if (!staging) return std::nullopt;
  auto manifest = read_manifest_file(*staging / "manifest.json.zst");
  if (!manifest || !*manifest) return std::nullopt;
  const std::unordered_set<std::string> done =
      applier_detail::read_done_log_lines(*staging / "done.log", applier_detail::done_log_limit(**manifest)).entries;
  const fs::path files = *staging / "files";

  // Chunks the pass takes from local files rather than the server: those of the installed
  // build, of the builds of the folders it reuses (as the planner takes them) and of the target's
  // files that are not staged (they stood intact).
  std::unordered_set<Digest, DigestHash> local;
  if (auto installed = read_local_manifest(install_dir); installed && *installed) {
    for (const ManifestChunk& chunk : (*installed)->chunks) local.insert(chunk.id);
  }
  for (const ReuseFolder& folder : reuse_folders) {
    auto other = read_local_manifest(folder.path);
    if (!other || !*other || (*other)->game_id != (*manifest)->game_id) continue;
    for (const ManifestChunk& chunk : (*other)->chunks) local.insert(chunk.id);
  }

  StagedShare share;
  share.build_id = (*manifest)->build_id;
  share.by_extents = holes_tell_what_was_written(files);
  // Per chunk id: whether every place of it in a staged file holds its bytes already.
  std::unordered_map<Digest, bool, DigestHash> chunk_kept;
  Bytes buffer;
  for (const ManifestFile& file : (*manifest)->files) {
    const fs::path path = join_relative_path(files, file.path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      for (const std::uint32_t c : file.chunks) local.insert((*manifest)->chunks[c].id);
      continue;
    }
    ++share.total_files;
    // Another account's file is not kept: the pass makes it anew.
    const bool trusted = applier_detail::made_by_this_user(st, path.c_str());
    const bool complete =
        trusted && static_cast<std::uint64_t>(st.st_size) == file.size && done.contains(file.path);
    if (complete) ++share.kept_files;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
    platform::UniqueFd fd;
    std::uint64_t block = 4096;
    if (trusted && !complete && file.size != 0 && share.by_extents) {
      fd = platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (fd.ok()) stretches = data_stretches(fd.get(), std::min<std::uint64_t>(file.size, st.st_size));
      const long page = ::sysconf(_SC_PAGESIZE);
      block = std::max<std::uint64_t>({block, static_cast<std::uint64_t>(std::max<blksize_t>(st.st_blksize, 1)),
                                       static_cast<std::uint64_t>(std::max(page, 1L))});
    }
    const std::uint64_t written_size = std::min<std::uint64_t>(file.size, st.st_size);
    std::uint64_t offset = 0;
    for (const std::uint32_t c : file.chunks) {
      const ManifestChunk& chunk = (*manifest)->chunks[c];
      const bool here =
          complete || (fd.ok() && chunk_written(fd.get(), stretches, block, written_size, offset, chunk, buffer));
      const auto [it, fresh] = chunk_kept.try_emplace(chunk.id, here);
      if (!fresh) it->second = it->second && here;
      offset += chunk.size;
    }
  }
  // In the job's own measure, as its progress counts once it runs again: the stored bytes of the
  // chunks it downloads and the decoded bytes of those it copies.
  std::unordered_set<Digest, DigestHash> counted;
  for (const ManifestChunk& chunk : (*manifest)->chunks) {
    const auto it = chunk_kept.find(chunk.id);
    if (it == chunk_kept.end() || !counted.insert(chunk.id).second) continue;
    if (local.contains(chunk.id)) {
      share.local_total += chunk.size;
      if (it->second) share.local_kept += chunk.size;
    } else {
      share.download_total += chunk.stored;
      if (it->second) share.download_kept += chunk.stored;
    }
  }
  return share;
}

ProgressSnapshot staged_progress(JobKind kind, const StagedShare& share) {
  ProgressSnapshot progress;
  progress.job = kind;
  // The phase the resumed pass sets: downloading while any chunk is left to download.
  progress.phase =
      share.download_kept < share.download_total ? ProgressPhase::Downloading : ProgressPhase::Applying;
  progress.download_done = share.download_kept;
  progress.download_total = share.download_total;
  progress.local_done = share.local_kept;
  progress.local_total = share.local_total;
  progress.files_done = share.kept_files;
  progress.files_total = share.total_files;
  measure_progress(progress);
  return progress;
}

}  // namespace tarvo::core
