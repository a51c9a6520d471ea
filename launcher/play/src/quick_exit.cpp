// Why a copy of the game that ended at once never started: the libraries the loader did not find,
// whose own words went only to the game's standard error.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "tarvo/core/install.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/platform/libraries/elf_dynamic.hpp"

namespace tarvo::launcher {

namespace {

// The loader's exit status when it cannot load the program.
constexpr std::int32_t kLoaderFailed = 127;
// The loader gives up before the game runs a line of its own; a later 127 is the game's own.
constexpr std::chrono::seconds kQuickExit{60};
constexpr std::size_t kNamesTold = 3;
// A name from the game's files is shown only this long, in printable characters.
constexpr std::size_t kLongestNameTold = 80;
// A start script's build is looked through this far: its executable files opened, and the ELF
// programs among them searched (each search reads the system's cache of libraries afresh).
constexpr std::size_t kMostBuildFilesOpened = 4096;
constexpr std::size_t kMostBuildProgramsSearched = 16;

platform::UniqueFd hold_again(const platform::UniqueFd& held) {
  if (!held.ok()) return platform::UniqueFd();
  return platform::UniqueFd(::fcntl(held.get(), F_DUPFD_CLOEXEC, 3));
}

std::string shown(const std::string& name) {
  std::string out;
  for (const char c : name.substr(0, kLongestNameTold)) out.push_back(c > ' ' && c < 0x7f ? c : '?');
  if (name.size() > kLongestNameTold) out += "...";
  return out;
}

// "a", "a and b", "a, b and c", "a, b, c and 2 more".
std::string listed(const std::vector<std::string>& names) {
  const std::size_t told = std::min(names.size(), kNamesTold);
  std::string out;
  for (std::size_t i = 0; i < told; ++i) {
    if (i > 0) out += i + 1 == told && names.size() == told ? " and " : ", ";
    out += shown(names[i]);
  }
  if (names.size() > told) out += fmt::format(" and {} more", names.size() - told);
  return out;
}

// The file held at `held` opened for reading, when it is a regular file (a device is never
// opened).
platform::UniqueFd open_held(int held) {
  struct stat st {};
  if (::fstat(held, &st) != 0 || !S_ISREG(st.st_mode)) return platform::UniqueFd();
  platform::UniqueFd fd(
      ::open(("/proc/self/fd/" + std::to_string(held)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return platform::UniqueFd();
  return fd;
}

// The libraries the build's own ELF programs lack, for a game started through a script: a
// script's 127 may be a command it did not find as well as a program of the build the loader
// could not start, so only a program of the build that lacks a library says which. The
// executable files of the installed manifest, in its order, from the install folder held; none
// when no program of the build lacks one (or none can be looked at).
std::optional<platform::MissingLibraries> missing_among_build(const StartedProgram& started) {
  if (started.install_folder.empty()) return std::nullopt;
  const auto manifest = core::read_local_manifest(started.install_folder);
  if (!manifest || !*manifest) return std::nullopt;
  platform::MissingLibraries all;
  all.bits32 = true;
  std::set<std::string> named;
  std::size_t opened = 0;
  std::size_t searched = 0;
  for (const core::ManifestFile& file : (*manifest)->files) {
    if (!file.x) continue;
    if (++opened > kMostBuildFilesOpened || searched == kMostBuildProgramsSearched) break;
    // By its path from the install folder held, as the script reaches it from there.
    const platform::UniqueFd fd(::openat(started.folder.get(), file.path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd.ok()) continue;
    const platform::UniqueFd readable = open_held(fd.get());
    if (!readable.ok()) continue;
    const auto elf = platform::libraries::read_elf_dynamic(readable.get());
    if (!elf || !elf->loader) continue;
    ++searched;
    const auto missing = platform::missing_libraries(
        {.program = fd.get(), .working_dir = started.folder.get(), .library_path = started.library_path});
    if (!missing || missing->names.empty()) continue;
    all.bits32 = all.bits32 && missing->bits32;
    for (const std::string& name : missing->names) {
      if (named.insert(name).second) all.names.push_back(name);
    }
  }
  if (all.names.empty()) return std::nullopt;
  return all;
}

}  // namespace

StartedProgram started_program(const LaunchPlan& plan) {
  StartedProgram started{.program = hold_again(plan.program),
                         .folder = hold_again(plan.folder),
                         .executable = plan.executable,
                         .install_folder = plan.working_dir};
  if (const char* path = ::getenv("LD_LIBRARY_PATH")) started.library_path = path;
  return started;
}

std::string missing_libraries_text(const platform::MissingLibraries& missing) {
  const bool one = missing.names.size() == 1;
  const std::string names = listed(missing.names);
  if (missing.bits32) {
    return fmt::format(
        "The game could not start: it is a 32-bit program and needs the 32-bit {} {}, which {} not on this computer. "
        "Install the 32-bit {} with your system's package manager (on Debian and Ubuntu, allow 32-bit packages first "
        "with \"sudo dpkg --add-architecture i386\" and \"sudo apt update\"), then try again.",
        one ? "library" : "libraries", names, one ? "is" : "are",
        one ? "package that provides it" : "packages that provide them");
  }
  return fmt::format(
      "The game could not start: it needs the {} {}, which {} not on this computer. Install {} with your system's "
      "package manager, then try again.",
      one ? "library" : "libraries", names, one ? "is" : "are", one ? "it" : "them");
}

std::optional<std::string> quick_exit_cause(const StartedProgram& started, std::optional<std::int32_t> exit_code,
                                            core::Clock::duration ran) {
  if (exit_code != kLoaderFailed || ran >= kQuickExit || !started.program.ok() || !started.folder.ok()) {
    return std::nullopt;
  }
  // A start script is no ELF file: the programs of the build it may have started are looked at.
  const platform::UniqueFd launched = open_held(started.program.get());
  if (!launched.ok()) return std::nullopt;
  std::optional<platform::MissingLibraries> missing;
  if (platform::libraries::read_elf_dynamic(launched.get())) {
    missing = platform::missing_libraries(
        {.program = started.program.get(), .working_dir = started.folder.get(), .library_path = started.library_path});
  } else {
    missing = missing_among_build(started);
  }
  if (!missing || missing->names.empty()) return std::nullopt;
  return missing_libraries_text(*missing);
}

}  // namespace tarvo::launcher
