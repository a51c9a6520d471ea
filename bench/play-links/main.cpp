// bench_play_links: prints how long Play's judgement before a start takes (the way to the game's
// folder, the program's way, then every file and folder of the build by the jobs' rule, a link of
// the player's among them followed and judged) on a build of 100,000 files in 5,000 folders, side
// by side with the quick file check Play makes of the same build just before: with no link, with
// every entry open to others by its bits on a drive that keeps modes (each run closes them all:
// the bits are set again before each run, so each run sees the same), with the whole content
// behind one link of the player's, open or not, and, on an exFAT drive whose mount shows every
// entry 0777 under a folder that shuts others out (as a desktop's drive shared with Windows), the
// same build where nothing can be closed, beside the file check of that drive; then the program's
// way alone. The best and the median of 5 runs, and the peak resident memory. Aim: each case where
// nothing is closed within 1.5 times the judgement with no link, and that of the order of the file
// check. Nothing is asserted. Runs as root or as any account (the scratch folder is the caller's,
// 0700); the exFAT rows need root, for the loop device, and say so otherwise.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tarvo/core/install.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "exfat_disk.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 50;
constexpr int kFoldersEach = 100;
constexpr int kFilesEach = 20;

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Makes bin/game and content/dNN/eNNN/fNN (empty files) in `folder`; answers the build's paths:
// every file, then every folder.
std::vector<std::string> make_build(const fs::path& folder) {
  std::vector<std::string> files{"bin/game"};
  std::vector<std::string> folders{"bin", "content"};
  fs::create_directories(folder / "bin");
  ::close(::open((folder / "bin" / "game").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
  for (int top = 0; top < kTopFolders; ++top) {
    const std::string upper = fmt::format("content/d{:02}", top);
    folders.push_back(upper);
    for (int inner = 0; inner < kFoldersEach; ++inner) {
      const std::string level = fmt::format("{}/e{:03}", upper, inner);
      folders.push_back(level);
      fs::create_directories(folder / level);
      for (int file = 0; file < kFilesEach; ++file) {
        const std::string path = fmt::format("{}/f{:02}", level, file);
        ::close(::open((folder / path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        files.push_back(path);
      }
    }
  }
  files.insert(files.end(), folders.begin(), folders.end());
  return files;
}

// Sets the mode of every entry of the build, files `file_mode`, folders `folder_mode`.
void set_modes(const fs::path& folder, const std::vector<std::string>& paths, mode_t file_mode, mode_t folder_mode) {
  for (const std::string& path : paths) {
    struct stat st {};
    const std::string full = (folder / path).string();
    if (::lstat(full.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      ::chmod(full.c_str(), S_ISDIR(st.st_mode) ? folder_mode : path == "bin/game" ? file_mode | 0111 : file_mode);
    }
  }
}

template <class Before = void (*)()>
void measure(const char* name, const fs::path& folder, const std::vector<std::string>& paths, Before before = [] {}) {
  std::vector<double> ms;
  std::string outcome;
  for (int run = 0; run < 5; ++run) {
    before();
    const auto start = std::chrono::steady_clock::now();
    const auto judged = tarvo::launcher::open_program_to_run(folder, "bin/game", paths, true);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    outcome = judged ? fmt::format("would start, {} closed", judged->open.size()) : judged.error();
  }
  std::ranges::sort(ms);
  std::printf("%-56s %7zu paths  best %8.1f ms  median %8.1f ms  peak %6ld KiB  %s\n", name, paths.size(), ms.front(),
              ms[ms.size() / 2], peak_kib(), outcome.c_str());
}

void measure_file_check(const fs::path& folder, const std::vector<std::string>& paths,
                        const char* name = "for comparison: the quick file check before it") {
  tarvo::core::Manifest manifest;
  for (const std::string& path : paths) {
    if (path.find("/f") != std::string::npos || path == "bin/game") manifest.files.push_back({path, 0, {}, {}, false});
  }
  std::vector<double> ms;
  std::size_t damaged = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    damaged = tarvo::core::find_damaged_files(folder, manifest).size();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(ms);
  std::printf("%-56s %7zu files  best %8.1f ms  median %8.1f ms  peak %6ld KiB  %zu damaged\n",
              name, manifest.files.size(), ms.front(), ms[ms.size() / 2],
              peak_kib(), damaged);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "tarvo-bench-play-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path base = pattern;
  // No other account may search it, whoever runs the bench: what lies below is the caller's alone.
  ::chmod(base.c_str(), 0700);
  const fs::path game = base / "game";
  const std::vector<std::string> paths = make_build(game);
  std::printf("a build of %d files in %d folders\n", 1 + kTopFolders * kFoldersEach * kFilesEach,
              2 + kTopFolders + kTopFolders * kFoldersEach);

  measure_file_check(game, paths);
  measure("the whole judgement, no link", game, paths);
  measure("the whole judgement, every entry open by its bits", game, paths,
          [&] { set_modes(game, paths, 0777, 0777); });
  set_modes(game, paths, 0644, 0755);
  // The player moved the content to a folder of its own and linked it back.
  fs::rename(game / "content", base / "moved-content");
  fs::create_directory_symlink(base / "moved-content", game / "content");
  measure("the whole judgement, content linked", game, paths);
  // The same content on a drive whose mount shows every entry open, behind the player's link.
  measure("the whole judgement, content linked, open by its bits", game, paths,
          [&] {
            ::chmod((base / "moved-content").c_str(), 0777);
            set_modes(game, paths, 0777, 0777);
          });
  ::chmod((base / "moved-content").c_str(), 0755);
  set_modes(game, paths, 0644, 0755);
  measure("the program's way alone", game, {"bin/game"});

  {
    // Unmounted before the scratch folder goes.
    const tarvo::test::ExfatDisk drive(base / "drive", "0000");
    if (drive.mounted()) {
      const fs::path shared = drive / "game";
      make_build(shared);
      measure_file_check(shared, paths, "exFAT, open by its mount: the quick file check");
      measure("exFAT, open by its mount: the whole judgement", shared, paths);
    } else {
      std::printf("%-56s not run: %s\n", "exFAT, open by its mount: the whole judgement", drive.why().c_str());
    }
  }

  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
