// Flushing many folders at once. A folder flush whose entries are already in the file system's
// journal still waits for the disk to empty its write cache; flushes in flight together share
// those waits instead of queueing for one each.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

namespace {

// Flushes in flight together, the caller's among them. Each mostly waits on the disk, so this
// is no matter of cores: with 8, the flushes of 256 folders took 0.3 to 0.6 of the time of one
// after another (bench/commit), on 8 cores and on 2; 16 gained nothing more, 4 about half as much.
constexpr std::size_t kFlushThreads = 8;

}  // namespace

std::vector<Result<void>> sync_folders(std::span<const std::filesystem::path> folders) {
  std::vector<Result<void>> results(folders.size());
  std::atomic<std::size_t> next{0};
  const auto flush_some = [&] {
    for (std::size_t i = next.fetch_add(1); i < folders.size(); i = next.fetch_add(1)) {
      results[i] = sync_folder(folders[i]);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < std::min(kFlushThreads, folders.size()); ++i) {
    try {
      helpers.emplace_back(flush_some);
    } catch (const std::system_error&) {
      break;  // the threads there are, the caller's among them, take the rest
    }
  }
  flush_some();
  for (std::thread& helper : helpers) helper.join();  // every flush has finished
  return results;
}

}  // namespace tarvo::core
