// The commit step of a build whose files lie in many folders, on the disk that holds TMPDIR:
// a fresh install (every file moved in, every folder new) and an update that replaces one file
// in every folder. Both touch every folder, so the commit flushes each of them before it writes
// the install state. The staged files are written and the disk synced beforehand, so they are on
// disk as the apply pass leaves them and a round times the commit alone.
//
//   bench_commit [folders=256] [files_per_folder=16] [rounds=9]
//
// Folders are laid out as the generated game's assets (Content/Assets/xx/yy). Prints the median,
// the fastest and the slowest round of each kind, in milliseconds, and the same for the folder
// flushes alone, one after another against all of them together, paired round by round.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = 4096;

core::ManifestPtr make_manifest(const std::string& build_id, std::uint64_t folders, std::uint64_t per_folder) {
  auto manifest = std::make_shared<core::Manifest>();
  manifest->schema = core::kManifestSchema;
  manifest->game_id = "bench";
  manifest->build_id = build_id;
  manifest->version = build_id;
  for (std::uint64_t folder = 0; folder < folders; ++folder) {
    for (std::uint64_t i = 0; i < per_folder; ++i) {
      core::ManifestFile file;
      file.path = fmt::format("Content/Assets/{:02x}/{:02x}/asset{:05}.dat", folder / 16, folder % 16, i);
      file.size = kFileBytes;
      manifest->files.push_back(std::move(file));
    }
  }
  return manifest;
}

void fail(std::string_view what) {
  fmt::print(stderr, "bench_commit: {}\n", what);
  std::exit(1);
}

// Writes a staged file; the sync before the commit puts it on disk, as the apply pass leaves it.
void stage(const fs::path& path, char fill) {
  fs::create_directories(path.parent_path());
  const std::string bytes(kFileBytes, fill);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fail("cannot stage " + path.string());
  }
  ::close(fd);
}

// Stages the files `rebuild` names and times the commit that moves them into `game`.
double timed_commit(const fs::path& game, const core::ManifestPtr& manifest, std::vector<std::uint32_t> rebuild,
                    char fill) {
  const fs::path files = core::build_staging_dir(game, manifest->build_id) / "files";
  for (const std::uint32_t i : rebuild) stage(core::join_relative_path(files, manifest->files[i].path), fill);
  core::UpdatePlan plan;
  plan.rebuild = std::move(rebuild);
  plan.manifest = manifest;
  plan.manifest_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(64 << 10, 7));
  for (std::uint32_t i = 0; i < manifest->files.size(); ++i) {
    if (!std::binary_search(plan.rebuild.begin(), plan.rebuild.end(), i)) {
      auto stamp = core::read_file_stamp(core::join_relative_path(game, manifest->files[i].path));
      if (stamp) plan.intact_stamps.emplace(manifest->files[i].path, *stamp);
    }
  }
  core::ProgressState progress({}, core::JobKind::Update);
  ::sync();
  const auto begin = Clock::now();
  if (auto done = core::commit_update(game, plan, "live", progress); !done) fail(done.error().display());
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// The flush step alone, the way the commit ends: every folder of a fresh tree gets one entry
// renamed, then all of them are flushed, one after another or together.
double timed_folder_flushes(const fs::path& tree, std::uint64_t folders, bool together) {
  std::vector<fs::path> touched;
  for (std::uint64_t folder = 0; folder < folders; ++folder) {
    touched.push_back(tree / fmt::format("{:02x}", folder / 16) / fmt::format("{:02x}", folder % 16));
    stage(touched.back() / "staged", 'c');
  }
  ::sync();
  for (const fs::path& folder : touched) {
    if (::rename((folder / "staged").c_str(), (folder / "moved").c_str()) != 0) fail("cannot rename in " + folder.string());
  }
  const auto begin = Clock::now();
  if (together) {
    for (const auto& flushed : core::sync_folders(touched)) {
      if (!flushed) fail(flushed.error().display());
    }
  } else {
    for (const fs::path& folder : touched) {
      if (auto flushed = core::sync_folder(folder); !flushed) fail(flushed.error().display());
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  (void)core::remove_tree(tree);
  return ms;
}

void print(std::string_view what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  fmt::print("{:<44} median {:8.1f} ms   min {:8.1f}   max {:8.1f}\n", what, ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t folders = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t per_folder = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
  if (folders == 0 || folders > 256 || per_folder == 0 || rounds <= 0) fail("folders 1..256, files and rounds > 0");
  const fs::path root = fs::temp_directory_path() / fmt::format("tarvo-bench-commit-{}", ::getpid());

  const core::ManifestPtr v1 = make_manifest("b1", folders, per_folder);
  const core::ManifestPtr v2 = make_manifest("b2", folders, per_folder);
  std::vector<std::uint32_t> all(v1->files.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<std::uint32_t> one_per_folder;
  for (std::uint32_t i = 0; i < all.size(); i += static_cast<std::uint32_t>(per_folder)) one_per_folder.push_back(i);

  std::vector<double> install_ms, update_ms, one_by_one_ms, together_ms, ratios;
  for (int round = 0; round < rounds; ++round) {
    const fs::path game = root / fmt::format("game{}", round);
    install_ms.push_back(timed_commit(game, v1, all, 'a'));
    update_ms.push_back(timed_commit(game, v2, one_per_folder, 'b'));
    (void)core::remove_tree(game);
    // Paired, in alternating order, so a busy disk weighs on both ways alike.
    const bool together_first = round % 2 == 1;
    for (const bool together : {together_first, !together_first}) {
      (together ? together_ms : one_by_one_ms).push_back(timed_folder_flushes(root / "tree", folders, together));
    }
    ratios.push_back(together_ms.back() / one_by_one_ms.back());
  }
  (void)core::remove_tree(root);

  const std::uint64_t touched = folders + (folders + 15) / 16 + 3;  // assets' folders, their parents, Assets, Content, the game folder
  fmt::print("{} files in {} folders of {} bytes; {} folders touched by each commit; {} rounds\n", all.size(), folders,
             kFileBytes, touched, rounds);
  print("fresh install (every file moved in)", install_ms);
  print("update (one file replaced in every folder)", update_ms);
  print(fmt::format("{} folder flushes, one after another", folders), one_by_one_ms);
  print(fmt::format("{} folder flushes, together", folders), together_ms);
  std::sort(ratios.begin(), ratios.end());
  fmt::print("together / one after another, median of the rounds: {:.2f}\n", ratios[ratios.size() / 2]);
  return 0;
}
