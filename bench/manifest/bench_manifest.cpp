// Reading and validating a manifest of many files: prints the time of each step.
//   bench_manifest [FILES]   (default 100000)
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarvo/core/manifest.hpp"

using namespace tarvo::core;

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  Manifest m;
  m.schema = 1;
  m.game_id = "mirandel";
  m.build_id = "bench";
  m.version = "1.0";
  m.platform = "linux-x86_64";
  m.created_at = "2026-01-01T00:00:00Z";
  m.chunking = {"fastcdc2020", 16384, 65536, 262144};
  for (std::size_t i = 0; i < files; ++i) {
    // Each digest is BLAKE3 of the index in decimal, so every file has its own chunk and digest.
    Digest d = blake3(std::to_string(i));
    m.chunks.push_back({d, 4096, 2000});
    // i % 500 spreads the files over 500 folders: 100000 files give 200 per folder.
    m.files.push_back({"data/folder" + std::to_string(i % 500) + "/Asset_" + std::to_string(i) + ".pak", 4096, d,
                       {static_cast<std::uint32_t>(i)}, false});
  }
  // Matches the 4096 bytes each file declares.
  m.total_size = 4096 * files;
  // launch.exe names the first file, a path the manifest holds.
  m.launch.exe = m.files.front().path;
  const std::string json = json::to_compact(m);
  std::vector<std::uint8_t> zst(ZSTD_compressBound(json.size()));
  zst.resize(ZSTD_compress(zst.data(), zst.size(), json.data(), json.size(), 3));

  // Only load_manifest falls in the first interval; the second runs validate_manifest again on the
  // loaded result, so it shows how much of loading validation takes.
  const auto t0 = std::chrono::steady_clock::now();
  auto loaded = load_manifest(zst);
  const auto t1 = std::chrono::steady_clock::now();
  if (!loaded) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().display().c_str());
    return 1;
  }
  auto valid = validate_manifest(*loaded);
  const auto t2 = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("manifest: %zu files, %zu JSON bytes, %zu zstd bytes\n", files, json.size(), zst.size());
  std::printf("load_manifest (decode + read + validate): %.1f ms\n", ms(t1 - t0));
  std::printf("validate_manifest alone:                  %.1f ms\n", ms(t2 - t1));
  // Status 1 when the second validation fails, though its time is already printed.
  return valid ? 0 : 1;
}
