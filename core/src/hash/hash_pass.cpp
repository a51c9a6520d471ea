#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "tarvo/core/hash.hpp"

namespace tarvo::core {

Result<std::vector<FileHashResult>> hash_files(std::span<const FileCheck> checks, const HashPassInputs& inputs,
                                               WorkPool& pool) {
  const std::vector<ManifestFile>& files = inputs.manifest.files;
  std::vector<FileHashResult> results(files.size());
  // Files that need no reading are settled here; only the others go to the pool, largest
  // first, so that one big file started last does not leave the other threads idle.
  std::vector<std::size_t> work;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (checks[i] == FileCheck::Verify || checks[i] == FileCheck::Scan) {
      work.push_back(i);
    } else {
      results[i].intact = checks[i] == FileCheck::Unchanged;
    }
  }
  std::stable_sort(work.begin(), work.end(), [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

  std::atomic<bool> failed{false};
  std::mutex first_failure_mutex;
  std::optional<CoreError> first_failure;
  pool.run(work.size(), [&](std::size_t k) {
    if (failed.load(std::memory_order_acquire)) return;
    const std::size_t i = work[k];
    auto r = hash_file_chunks(files[i], checks[i], inputs);
    if (r) {
      results[i] = std::move(*r);
      return;
    }
    {
      std::lock_guard lock(first_failure_mutex);
      if (!first_failure) first_failure = std::move(r.error());
    }
    failed.store(true, std::memory_order_release);
  });
  if (first_failure) return std::unexpected(std::move(*first_failure));
  return results;
}

}  // namespace tarvo::core
