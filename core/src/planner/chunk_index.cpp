/*
 * Records where each chunk of an installed build can be read from disk, and lists the installed
 * paths a target build no longer has. index_manifest_chunks walks a manifest's files and skips any
 * whose size on disk differs from the manifest. For every other file it stores each chunk id's
 * path and byte offset, and the first location recorded for an id is kept. When a wanted set is
 * given, only wanted ids are stored, and a file is not even queried unless it adds a wanted id
 * that is still missing from the index.
 */
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/planner.hpp"

namespace tarvo::core {

namespace {

// A file is worth a metadata query only if one of its chunks is wanted and not yet indexed.
bool adds_wanted(const ChunkLocationIndex& index, const Manifest& manifest, const ManifestFile& f,
                 const ChunkIdSet& wanted) {
  for (const std::uint32_t c : f.chunks) {
    const Digest& id = manifest.chunks[c].id;
    if (wanted.contains(id) && !index.contains(id)) return true;
  }
  return false;
}

}  // namespace

void index_manifest_chunks(ChunkLocationIndex& index, const Manifest& manifest, const std::filesystem::path& folder,
                           const ReuseFolderPtr& reuse, const ChunkIdSet* wanted) {
  for (const ManifestFile& f : manifest.files) {
    if (wanted != nullptr && !adds_wanted(index, manifest, f, *wanted)) continue;
    // One metadata query per file; a chunk that turns out not to match its id is fetched
    // instead when it is copied.
    const auto stamp = read_file_stamp(join_relative_path(folder, f.path));
    if (!stamp || stamp->size != f.size) continue;
    std::uint64_t offset = 0;
    for (const std::uint32_t c : f.chunks) {
      const Digest& id = manifest.chunks[c].id;
      // Offsets add up the chunk sizes in file order: chunks of 100 and 250 bytes sit at offsets 0
      // and 100.
      if (wanted == nullptr || wanted->contains(id)) index.try_emplace(id, ChunkLocation{reuse, f.path, offset});
      offset += manifest.chunks[c].size;
    }
  }
}

std::vector<std::string> paths_to_delete(const std::vector<ManifestFile>& installed_files,
                                         const std::unordered_set<std::string>& target_paths) {
  std::vector<std::string> out;
  for (const ManifestFile& f : installed_files) {
    // Compares exact spelling, so a path whose only change is letter case is listed for deletion.
    if (!target_paths.contains(f.path)) out.push_back(f.path);
  }
  return out;
}

}  // namespace tarvo::core
