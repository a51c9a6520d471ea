/*
 * Estimates the cost of an update from the two manifests alone, without touching the disk.
 * Download bytes are the stored sizes of target chunks whose ids the installed manifest lacks. A
 * target file counts as changed unless an installed file with the same case-folded path has the
 * same hash. With no installed manifest, every chunk is downloaded and every file changes.
 */
#include "tarvo/core/estimate.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tarvo/core/paths.hpp"

namespace tarvo::core {

UpdateEstimate estimate_update(const Manifest* installed, const Manifest& target) {
  UpdateEstimate e;
  e.total_size = target.total_size;
  if (installed == nullptr) {
    for (const ManifestChunk& c : target.chunks) e.download_bytes += c.stored;
    e.changed_files = target.files.size();
    return e;
  }
  std::unordered_set<Digest, DigestHash> have;
  have.reserve(installed->chunks.size());
  for (const ManifestChunk& c : installed->chunks) have.insert(c.id);
  for (const ManifestChunk& c : target.chunks) {
    // Uses the stored size, which is what crosses the network, not the decoded size.
    if (!have.contains(c.id)) e.download_bytes += c.stored;
  }
  // When two installed paths fold to the same lower case, the later file wins.
  std::unordered_map<std::string, const ManifestFile*> by_path;
  by_path.reserve(installed->files.size());
  for (const ManifestFile& f : installed->files) by_path.insert_or_assign(to_lower_unicode(f.path), &f);
  for (const ManifestFile& f : target.files) {
    const auto it = by_path.find(to_lower_unicode(f.path));
    if (it == by_path.end() || it->second->hash != f.hash) ++e.changed_files;
  }
  return e;
}

}  // namespace tarvo::core
