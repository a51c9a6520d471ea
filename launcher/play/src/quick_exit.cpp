// Why a copy of the game that ended at once never started: the libraries the loader did not find,
// whose own words went only to the game's standard error.
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/play/play.hpp"

namespace tarvo::launcher {

namespace {

// The loader's exit status when it cannot load the program.
constexpr std::int32_t kLoaderFailed = 127;
// The loader gives up before the game runs a line of its own; a later 127 is the game's own.
constexpr std::chrono::seconds kQuickExit{60};
constexpr std::size_t kNamesTold = 3;
// A name from the game's files is shown only this long, in printable characters.
constexpr std::size_t kLongestNameTold = 80;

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

}  // namespace

StartedProgram started_program(const LaunchPlan& plan) {
  StartedProgram started{.program = hold_again(plan.program), .folder = hold_again(plan.folder), .executable = plan.executable};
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
  const auto missing = platform::missing_libraries(
      {.program = started.program.get(), .working_dir = started.folder.get(), .library_path = started.library_path});
  if (!missing || missing->names.empty()) return std::nullopt;
  return missing_libraries_text(*missing);
}

}  // namespace tarvo::launcher
