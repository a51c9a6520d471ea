#pragma once
// The build's files that were open to other accounts when Play closed them: a closing takes back
// no descriptor another account opened meanwhile, so each is noted in the install's state and,
// before any start, made sure to be held open for writing by nobody and to hold what the
// build's manifest says. Called by prepare_launch on the thread that plays; blocks on the disk.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/core/manifest.hpp"

namespace tarvo::launcher {

// Adds `add` to the install state's record of files once open to others, and drops `drop` from
// it, under the game folder's lock, so no commit writes the state meanwhile. Nothing is written
// when nothing changes. False, the cause logged, when the record could not be written.
bool change_was_open(const std::filesystem::path& folder, const std::vector<std::string>& add,
                     const std::vector<std::string>& drop);

// What the look at the files once open to others found.
struct WasOpenCheck {
  // Held open for writing by nobody, and as the manifest says: no longer to be recorded.
  std::vector<std::string> verified;
  // Not as the manifest says (or gone): a repair puts them back.
  std::size_t changed = 0;
  // A file some process still holds open for writing, or one the launcher could not make sure of:
  // the player's sentence, and nothing may start.
  std::optional<std::string> refusal;
};

// Looks at each of `paths` (files of `build`) in the game's folder open at `folder_fd` (`folder`
// as the player names it), after the closing: a read lease, which the system refuses while any
// process holds the file open for writing, taken and let go at once; then its content against
// the manifest. Nobody but the player may open it for writing by then, so what passes stays so
// until the start.
WasOpenCheck check_was_open(const std::filesystem::path& folder, int folder_fd, const core::Manifest& build,
                            const std::vector<std::string>& paths);

}  // namespace tarvo::launcher
