// Reads one large file through the local-folder source (page cache warm after the first run)
// and prints the throughput of each run.
//
//   bench_remote_local_fetch [MiB] [runs]     (defaults: 256 MiB, 5 runs)

#include <unistd.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarvo/core/remote.hpp"

int main(int argc, char** argv) {
  using namespace tarvo;
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t size = mib << 20;
  if (std::getenv("TARVO_BENCH_FRESH_MEMORY") == nullptr) {
    // Keep freed memory in the heap so later runs reuse warm pages, as a long-running launcher
    // does; the first run pays for touching fresh memory.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }

  const auto folder = std::filesystem::temp_directory_path() / ("tarvo-bench-local-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "chunks");
  {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    std::ofstream out(folder / "chunks" / "big.bin", std::ios::binary);
    for (std::size_t written = 0; written < size; written += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  core::LocalFolderSource source(folder);
  std::printf("local-folder fetch, %zu MiB\n", mib);
  int status = 0;
  for (int run = 0; run < runs; ++run) {
    core::TransferControl control;
    const auto start = std::chrono::steady_clock::now();
    auto bytes = source.fetch("chunks/big.bin", false, control, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bytes || bytes->size() != size) {
      std::fprintf(stderr, "fetch failed: %s\n", bytes ? "wrong size" : bytes.error().display().c_str());
      status = 1;
      break;
    }
    std::printf("  run %d: %.3f s, %.2f GB/s\n", run + 1, seconds, static_cast<double>(size) / seconds / 1e9);
  }
  std::filesystem::remove_all(folder);
  return status;
}
