// Figures of the work done before an update is planned, and of planning itself.
//
//   bench_hashing                      chunker and BLAKE3 speed in memory, then planning an
//                                      unchanged install of 100000 files in a temporary folder
//   bench_hashing pass DIR [THREADS]   Verify and Scan of every file under DIR (THREADS, default 4),
//                                      after one unmeasured pass that warms the page cache
//   bench_hashing plan-setup DIR [N]   makes an installed build of N small files (default 100000)
//   bench_hashing plan DIR             plans that install again with its stamps trusted
//
// Each prints what it measured; nothing is asserted. bench/run-hashing.sh runs them all on
// generated data together with b3sum over the same files.
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "tarvo/core/chunker.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/hash.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/planner.hpp"

using namespace tarvo::core;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from `start` to now on the steady clock, so a change to the wall clock during a run
// cannot skew a figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One chunking for every mode, so the in-memory cuts, the Scan pass and the planned manifest all
// cut alike; its three sizes are the ones the in-memory header prints.
const Chunking kChunking{"fastcdc2020", 16384, 65536, 262144};

// Every failure ends here with one line on stderr and status 1; being noreturn, it can stand where
// a branch would otherwise need a value.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_hashing: %s\n", what.c_str());
  std::exit(1);
}

void in_memory() {
  // 256 << 20 = 268435456 bytes, a multiple of 8, so the fill loop below writes every byte.
  std::vector<std::uint8_t> data(256u << 20);
  // Fixed seed 1, so each run cuts and hashes the same bytes.
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint64_t v = rng();
    // memcpy stores the 8 bytes without an aligned or type-punned write.
    __builtin_memcpy(&data[i], &v, 8);
  }
  // Divisor 1 << 30, so the buffer is 0.25 GiB and each rate below is GiB per second.
  const double gib = static_cast<double>(data.size()) / (1u << 30);
  const FastCdc cdc(kChunking);

  auto t = Clock::now();
  const auto cuts = cdc.cut_all(data);
  const double cut_s = seconds_since(t);

  t = Clock::now();
  const Digest whole = blake3(data);
  const double whole_s = seconds_since(t);

  t = Clock::now();
  // Every digest feeds sink and its low bit is printed, so no hash result goes unused.
  unsigned sink = whole.bytes[0];
  // The chunks are hashed one by one over the cut list made above; against the whole-buffer rate
  // this shows what hashing per chunk costs.
  for (const auto& [offset, length] : cuts) sink += blake3(std::span(data).subspan(offset, length)).bytes[0];
  const double chunks_s = seconds_since(t);

  std::printf("in memory, 256 MiB of random bytes, one thread, chunking 16384:65536:262144\n");
  std::printf("  FastCDC cut points:          %6.2f GiB/s (%zu chunks)\n", gib / cut_s, cuts.size());
  std::printf("  BLAKE3 of the whole buffer:  %6.2f GiB/s\n", gib / whole_s);
  std::printf("  BLAKE3 of every chunk:       %6.2f GiB/s   (%u)\n", gib / chunks_s, sink & 1);
}

// A manifest naming every regular file under `dir`; the digests are left zero, since the
// figures do not depend on whether the files turn out intact.
Manifest manifest_of_folder(const fs::path& dir) {
  Manifest m;
  m.chunking = kChunking;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // is_regular_file follows a link, so a link to a regular file passes the first test and only
    // the second keeps it out.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    // generic_string gives forward slashes whatever the platform, and the chunk list is left
    // empty.
    m.files.push_back(ManifestFile{e.path().lexically_relative(dir).generic_string(), e.file_size(), {}, {}, false});
    // total_size is the figure run_pass later checks the bytes read against.
    m.total_size += m.files.back().size;
  }
  // Sorted by path, so the manifest does not depend on the order the directory walk met the files.
  std::sort(m.files.begin(), m.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return m;
}

// Hashes every file once with the same check on a fresh pool of `threads` workers and returns only
// hash_files' seconds; making the pool is not timed.
double run_pass(const Manifest& m, const fs::path& dir, FileCheck check, unsigned threads) {
  TransferControl stop;
  ProgressState progress({}, JobKind::Repair);
  auto pool = WorkPool::create(threads);
  if (!pool) die(pool.error().display());
  const std::vector<FileCheck> checks(m.files.size(), check);
  const auto t = Clock::now();
  auto results = hash_files(checks, HashPassInputs{m, dir, stop, progress}, **pool);
  const double s = seconds_since(t);
  if (!results) die(results.error().display());
  // The bytes counted as checked must equal the manifest's total, so a pass that skipped or cut
  // short a file ends the bench instead of printing a figure that is too fast.
  if (progress_value(progress, ProgressCounter::CheckDone) != m.total_size) die("not every byte was read");
  return s;
}

void pass(const fs::path& dir, unsigned threads) {
  const Manifest m = manifest_of_folder(dir);
  const double gib = static_cast<double>(m.total_size) / (1u << 30);
  run_pass(m, dir, FileCheck::Verify, threads);  // warms the page cache
  const double verify_s = run_pass(m, dir, FileCheck::Verify, threads);
  const double scan_s = run_pass(m, dir, FileCheck::Scan, threads);
  std::printf("%zu files, %.2f GiB, %u threads, warm cache\n", m.files.size(), gib, threads);
  std::printf("  Verify (1 MiB reads, BLAKE3):                 %6.2f s  %6.2f GiB/s\n", verify_s, gib / verify_s);
  std::printf("  Scan (FastCDC, BLAKE3 per chunk and of file): %6.2f s  %6.2f GiB/s\n", scan_s, gib / scan_s);
  // Both passes read the same bytes, so the ratio of times equals the ratio of throughputs: 2 s
  // for Verify and 2.5 s for Scan prints 80 %.
  std::printf("  Scan throughput / Verify throughput:          %5.0f %%   (target >= 60 %%)\n",
              100.0 * verify_s / scan_s);
}

// File i holds the text "content of file i" as a single chunk whose digest is the file's own, and
// lies in data/d(i/1000): 100000 files make 100 folders of 1000.
Manifest small_files_manifest(std::size_t n) {
  Manifest m;
  m.schema = kManifestSchema;
  m.game_id = "mirandel";
  m.build_id = "bench";
  m.version = "1";
  m.platform = "linux-x86_64";
  m.created_at = "2026-01-01T00:00:00Z";
  m.chunking = kChunking;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string content = "content of file " + std::to_string(i);
    const Digest d = blake3(content);
    m.chunks.push_back(ManifestChunk{d, static_cast<std::uint32_t>(content.size()), 40});
    m.files.push_back(ManifestFile{"data/d" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".bin",
                                   content.size(), d, {static_cast<std::uint32_t>(i)}, false});
    m.total_size += content.size();
  }
  return m;
}

std::vector<std::uint8_t> zstd_of(const std::string& text) {
  // ZSTD_compressBound gives room for the worst case; the vector is then shrunk to the size
  // ZSTD_compress returns.
  std::vector<std::uint8_t> out(ZSTD_compressBound(text.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

// Writes each file with the same text small_files_manifest hashed, so every digest matches, then
// records each file's stamp and the compressed manifest as the installed state of `dir`.
void plan_setup(const fs::path& dir, std::size_t n) {
  const Manifest m = small_files_manifest(n);
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path p = join_relative_path(dir, m.files[i].path);
    fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) die("cannot write " + p.string());
    const std::string content = "content of file " + std::to_string(i);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  InstallState state{kInstallStateSchema, m.game_id, m.build_id, m.version, "live", "2026-01-01T00:00:00Z", {}};
  // value() throws when a stamp cannot be read, which ends the setup.
  for (const ManifestFile& f : m.files) state.stamps[f.path] = read_file_stamp(join_relative_path(dir, f.path)).value();
  // Storing the state here lets plan run in a separate process, reading the manifest back from the
  // state folder.
  if (auto r = write_install_state(dir, zstd_of(json::to_compact(m)), state); !r) die(r.error().display());
}

void plan(const fs::path& dir) {
  // These bytes are loaded into the target manifest and also handed to plan_update as its raw
  // bytes.
  auto bytes = read_whole_file(state_dir(dir) / "manifest.json.zst", kManifestDecodeLimit);
  if (!bytes) die(bytes.error().display());
  auto target = load_manifest(*bytes);
  if (!target) die(target.error().display());
  const std::size_t n = target->files.size();
  ProgressState progress({}, JobKind::Update);
  // Only plan_update is timed; reading and loading the manifest happen before the clock starts.
  const auto t = Clock::now();
  auto result = plan_update(dir, std::make_shared<const Manifest>(std::move(*target)),
                            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                            PlanContext{std::make_shared<TransferControl>(), progress, {}, 4, false});
  const double s = seconds_since(t);
  if (!result) die(result.error().display());
  std::printf("planning an unchanged install of %zu files, stamps trusted\n", n);
  // Per file: 0.5 s over 100000 files prints 5.00 us; the bytes read come from the same counter
  // run_pass checks.
  std::printf("  plan_update: %.3f s (%.2f us per file; target < 1 s), %llu intact, %llu bytes read\n", s,
              1e6 * s / static_cast<double>(n), static_cast<unsigned long long>(result->intact_files),
              static_cast<unsigned long long>(progress_value(progress, ProgressCounter::CheckDone)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    in_memory();
    // Named by process id so two runs do not share a folder; a die() inside setup or plan exits
    // before the removal below, leaving the folder behind.
    const fs::path dir = fs::temp_directory_path() / ("bench-plan-" + std::to_string(::getpid()));
    plan_setup(dir, 100000);
    plan(dir);
    fs::remove_all(dir);
    return 0;
  }
  if (args[0] == "pass" && args.size() >= 2) {
    // stoul throws on a thread count that is not a number.
    pass(args[1], args.size() >= 3 ? static_cast<unsigned>(std::stoul(args[2])) : 4);
  } else if (args[0] == "plan-setup" && args.size() >= 2) {
    plan_setup(args[1], args.size() >= 3 ? std::stoul(args[2]) : 100000);
  } else if (args[0] == "plan" && args.size() == 2) {
    // plan takes exactly one folder; any extra argument falls through to the usage line and status
    // 2.
    plan(args[1]);
  } else {
    std::fprintf(stderr, "usage: bench_hashing [pass DIR [THREADS] | plan-setup DIR [N] | plan DIR]\n");
    return 2;
  }
  return 0;
}
