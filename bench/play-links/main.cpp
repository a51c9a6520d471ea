// bench_play_links: prints how long Play's checks before a start take on a build of 100,000 files
// in 5,000 folders, inside a game's folder that also holds a player's own folder of 20,000 files
// (saves/, as a game writes it; not the build's). First on the scratch folder's drive: the quick
// file check, then the whole judgement (the way to the game's folder, the program's way, then
// every file and folder of the build by the jobs' rule, a link of the player's among them followed
// and judged) with no link, with every entry open to others by its bits on a drive that keeps
// modes (each run closes them all: the bits are set again before each run, so each run sees the
// same), with the whole content behind one link of the player's, open or not, then the program's
// way alone. Then Play's checks side by side, where nothing is closed, on that drive and on an
// exFAT drive (FUSE) whose mount shows every entry 0777 under a folder that shuts others out (as a
// desktop's drive shared with Windows), its runs back to back and a second and a half apart (as
// two Plays are: the mount's cache of names and attributes has lapsed): the quick file check
// alone, the whole judgement alone, both one after the other as each reads every entry itself,
// and both as Play makes them, the check answering from what the judgement's listings showed.
// The best and the median of 5 runs (the four taken in turn in each), and the peak resident
// memory. Aim: each case where nothing is closed within 1.5 times the judgement with no link, and
// the judgement within 1.5 times the quick file check. Nothing is asserted. Runs as root or as
// any account (the scratch folder is the caller's, 0700); the exFAT columns need root, for the
// loop device, and say why they are empty otherwise.
//
//   bench_play_links [CONTENT_FOLDERS]   (2,000 files each, 50 unless given: a smaller game)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tarvo/core/install.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "exfat_disk.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFoldersEach = 100;
constexpr int kFilesEach = 20;
constexpr int kPlayerFolders = 100;
constexpr int kPlayerFilesEach = 200;
constexpr int kRuns = 5;

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void make_file(const fs::path& file, mode_t mode) {
  ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
}

// Makes bin/game and content/dNN/eNNN/fNN (empty files) in `folder`, `top_folders` of dNN; answers
// the build's paths: every file, then every folder, as Play hands them to the judgement.
std::vector<std::string> make_build(const fs::path& folder, int top_folders) {
  std::vector<std::string> files{"bin/game"};
  std::vector<std::string> folders{"bin", "content"};
  fs::create_directories(folder / "bin");
  make_file(folder / "bin" / "game", 0755);
  for (int top = 0; top < top_folders; ++top) {
    const std::string upper = fmt::format("content/d{:02}", top);
    folders.push_back(upper);
    for (int inner = 0; inner < kFoldersEach; ++inner) {
      const std::string level = fmt::format("{}/e{:03}", upper, inner);
      folders.push_back(level);
      fs::create_directories(folder / level);
      for (int file = 0; file < kFilesEach; ++file) {
        const std::string path = fmt::format("{}/f{:02}", level, file);
        make_file(folder / path, 0644);
        files.push_back(path);
      }
    }
  }
  files.insert(files.end(), folders.begin(), folders.end());
  return files;
}

// The player's own folder in the game's folder: saves/pNN/sNNN, none of them the build's.
void make_player_folder(const fs::path& game) {
  for (int top = 0; top < kPlayerFolders; ++top) {
    const fs::path level = game / "saves" / fmt::format("p{:02}", top);
    fs::create_directories(level);
    for (int file = 0; file < kPlayerFilesEach; ++file) make_file(level / fmt::format("s{:03}", file), 0644);
  }
}

// The build's manifest as Play reads it: its files (the paths that lead `paths`), all empty.
tarvo::core::Manifest manifest_of(const std::vector<std::string>& paths) {
  tarvo::core::Manifest manifest;
  for (const std::string& path : paths) {
    if (path.find("/f") != std::string::npos || path == "bin/game") manifest.files.push_back({path, 0, {}, {}, false});
  }
  return manifest;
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

struct Timing {
  double best = 0;
  double median = 0;
};

// Runs `what` kRuns times, `before` ahead of each run, untimed.
template <class What, class Before = void (*)()>
Timing timed(What what, Before before = [] {}) {
  std::vector<double> ms;
  for (int run = 0; run < kRuns; ++run) {
    before();
    const auto start = std::chrono::steady_clock::now();
    what();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(ms);
  return {ms.front(), ms[ms.size() / 2]};
}

std::string outcome_of(const std::expected<tarvo::launcher::ProgramToRun, std::string>& judged) {
  return judged ? fmt::format("would start, {} closed, {} left to the mount", judged->open.size(), judged->left_open.size())
                : judged.error();
}

template <class Before = void (*)()>
void measure(const char* name, const fs::path& folder, const std::vector<std::string>& paths, Before before = [] {}) {
  std::string outcome;
  const Timing t = timed(
      [&] { outcome = outcome_of(tarvo::launcher::open_program_to_run(folder, "bin/game", paths, true)); }, before);
  std::printf("%-56s %7zu paths  best %8.1f ms  median %8.1f ms  peak %6ld KiB  %s\n", name, paths.size(), t.best,
              t.median, peak_kib(), outcome.c_str());
}

void measure_file_check(const fs::path& folder, const std::vector<std::string>& paths) {
  const tarvo::core::Manifest manifest = manifest_of(paths);
  std::size_t damaged = 0;
  const Timing t = timed([&] { damaged = tarvo::core::find_damaged_files(folder, manifest).size(); });
  std::printf("%-56s %7zu files  best %8.1f ms  median %8.1f ms  peak %6ld KiB  %zu damaged\n",
              "the quick file check", manifest.files.size(), t.best, t.median, peak_kib(), damaged);
}

// Play's checks on one drive, where nothing is closed.
struct Checks {
  std::string drive;
  std::string why_not;  // set when the drive could not be had
  Timing quick, judgement, one_after_other, together;
  std::string outcome;
  std::size_t damaged = 0;
  // The build's files the quick check looked at itself, the judgement not having seen them.
  std::size_t looked_again = 0;
};

// With `lapse`, each run waits that long first, as between two Plays: time enough for a FUSE
// mount's cache of names and attributes (a second) to lapse.
Checks play_checks(std::string drive, const fs::path& game, const std::vector<std::string>& paths,
                   std::chrono::milliseconds lapse = {}) {
  Checks c{std::move(drive)};
  const tarvo::core::Manifest manifest = manifest_of(paths);
  const auto judge = [&] { return tarvo::launcher::open_program_to_run(game, "bin/game", paths, false); };
  using Seen = std::span<const std::optional<tarvo::core::SeenFile>>;
  // Each run takes the four in turn, so that what else the machine does weighs on each alike.
  std::vector<double> ms[4];
  const auto time = [&](int row, auto what) {
    std::this_thread::sleep_for(lapse);
    const auto start = std::chrono::steady_clock::now();
    what();
    ms[row].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  };
  for (int run = 0; run < kRuns; ++run) {
    time(0, [&] { (void)tarvo::core::find_damaged_files(game, manifest); });
    time(1, [&] { c.outcome = outcome_of(judge()); });
    time(2, [&] {
      (void)tarvo::core::find_damaged_files(game, manifest);
      (void)judge();
    });
    time(3, [&] {
      const auto judged = judge();
      c.damaged = tarvo::core::find_damaged_files(game, manifest, judged ? Seen(judged->seen_files) : Seen()).size();
      c.looked_again = manifest.files.size();
      if (judged) {
        for (std::size_t i = 0; i < manifest.files.size() && i < judged->seen_files.size(); ++i) {
          if (judged->seen_files[i]) --c.looked_again;
        }
      }
    });
  }
  Timing* const rows[4] = {&c.quick, &c.judgement, &c.one_after_other, &c.together};
  for (int row = 0; row < 4; ++row) {
    std::ranges::sort(ms[row]);
    *rows[row] = {ms[row].front(), ms[row][ms[row].size() / 2]};
  }
  return c;
}

void print_side_by_side(const std::vector<Checks>& drives) {
  std::printf("\nPlay's checks where nothing is closed, best / median of %d runs, ms:\n", kRuns);
  std::printf("%-64s", "");
  for (const Checks& c : drives) std::printf(" %-24s", c.drive.c_str());
  std::printf("\n");
  const auto row = [&](const char* name, Timing Checks::*field) {
    std::printf("%-64s", name);
    for (const Checks& c : drives) {
      if (c.why_not.empty()) {
        std::printf(" %-24s", fmt::format("{:.1f} / {:.1f}", (c.*field).best, (c.*field).median).c_str());
      } else {
        std::printf(" %-24s", "not run");
      }
    }
    std::printf("\n");
  };
  row("the quick file check (a look at each build file)", &Checks::quick);
  row("the whole judgement", &Checks::judgement);
  row("both, one after the other (each reads every entry)", &Checks::one_after_other);
  row("both as Play makes them (the check answers from the judgement)", &Checks::together);
  std::printf("%-64s", "the judgement / the quick file check (aim: 1.5 at most)");
  for (const Checks& c : drives) {
    std::printf(" %-24s", c.why_not.empty() ? fmt::format("{:.2f} / {:.2f}", c.judgement.best / c.quick.best,
                                                          c.judgement.median / c.quick.median)
                                                  .c_str()
                                            : "not run");
  }
  std::printf("\n");
  for (const Checks& c : drives) {
    if (c.why_not.empty()) {
      std::printf("%s: %s; %zu damaged; the quick file check looked again at %zu files\n", c.drive.c_str(),
                  c.outcome.c_str(), c.damaged, c.looked_again);
    } else {
      std::printf("%s: not run: %s\n", c.drive.c_str(), c.why_not.c_str());
    }
  }
}

std::string file_system_of(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return "this drive";
  switch (info.f_type) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    default: return fmt::format("file system {:#x}", static_cast<unsigned long>(info.f_type));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int top_folders = 50;
  if (argc > 1) {
    const std::string_view given = argv[1];
    if (std::from_chars(given.data(), given.data() + given.size(), top_folders).ec != std::errc() || top_folders < 1 ||
        top_folders > 99) {
      std::fprintf(stderr, "usage: bench_play_links [CONTENT_FOLDERS, 1 to 99]\n");
      return 2;
    }
  }
  // What the bench makes is closed to others whatever the caller's mask: nothing is to close.
  ::umask(022);
  std::string pattern = (fs::temp_directory_path() / "tarvo-bench-play-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path base = pattern;
  // No other account may search it, whoever runs the bench: what lies below is the caller's alone.
  ::chmod(base.c_str(), 0700);
  const fs::path game = base / "game";
  const std::vector<std::string> paths = make_build(game, top_folders);
  make_player_folder(game);
  std::printf("a build of %d files in %d folders, beside a player's folder of %d files in %d folders\n",
              1 + top_folders * kFoldersEach * kFilesEach, 2 + top_folders + top_folders * kFoldersEach,
              kPlayerFolders * kPlayerFilesEach, 1 + kPlayerFolders);

  std::vector<Checks> side_by_side{play_checks(file_system_of(game), game, paths)};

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
      make_build(shared, top_folders);
      make_player_folder(shared);
      side_by_side.push_back(play_checks("exFAT, back to back", shared, paths));
      side_by_side.push_back(play_checks("exFAT, a second between", shared, paths, std::chrono::milliseconds(1500)));
    } else {
      side_by_side.push_back({"exFAT, back to back", drive.why()});
      side_by_side.push_back({"exFAT, a second between", drive.why()});
    }
  }
  print_side_by_side(side_by_side);

  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
