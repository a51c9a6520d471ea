// uninstall --dir DIR: deletes the installed build's files, the folders they leave empty and
// the state folder; files the build does not list stay. Prints "ok". A folder that holds no
// install is refused (exit 1), so a mistyped path is noticed rather than reported as done.
#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "commands.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/uninstall.hpp"
#include "update_job.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage = "uninstall --dir DIR";
constexpr std::string_view kSummary =
    "Deletes the installed game's files and its state folder; files the game does not list stay.";

int run(std::span<const std::string> args) {
  std::optional<std::string> dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--dir") {
      return usage_error(kUsage, args[i].starts_with("-") ? "unknown option '" + args[i] + "'"
                                                          : "unexpected argument '" + args[i] + "'");
    }
    if (i + 1 >= args.size()) return usage_error(kUsage, "--dir needs a value");
    dir = args[++i];
  }
  if (!dir || dir->empty()) return usage_error(kUsage, "missing --dir");

  // Checked before the lock is taken, which would make a state folder where there was none.
  struct stat st {};
  const std::filesystem::path state = core::state_dir(*dir) / "state.json";
  if (::stat(state.c_str(), &st) != 0) {
    return action_failed("no game is installed in " + core::path_display(*dir));
  }
  auto lock = core::lock_game_folder(*dir);
  if (!lock) return lock_failed(lock.error());
  if (auto deleted = core::delete_install_files(*dir, std::move(*lock)); !deleted) {
    return action_failed(deleted.error().display());
  }
  std::printf("ok\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const Registration reg{Command{"uninstall", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
