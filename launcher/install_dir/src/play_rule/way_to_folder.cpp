// The way to the game's folder, judged again at every start; the folder itself closed as its
// entries are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "../folder_control.hpp"
#include "../folder_rule/trusted_owner.hpp"
#include "play_rule.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/posix_acl.hpp"

namespace tarvo::launcher::folder_rule {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

std::string way_open_text(const std::filesystem::path& folder) {
  return fmt::format(
      "Other people on this computer can change {} or a folder on the way to it, so they could change the game "
      "before it starts. Take write permission from others on the folders on the way (chmod go-w), or move the game "
      "to a folder of your own, then try again.",
      shown_folder(folder));
}

// Closes the player's own game folder open at `fd` (O_PATH) as the walk closes a folder inside it:
// group and others lose write permission, the set-group-id bit of a group others are in goes, and
// so does a default ACL that lets others write what is made in it.
bool close_folder(int fd) {
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
  mode_t mode = st.st_mode & 07755;
  if ((mode & S_ISGID) != 0 && !platform::group_shut_to_others(st.st_gid, st.st_uid, st.st_uid)) {
    mode &= ~static_cast<mode_t>(S_ISGID);
  }
  if (::chmod(self.c_str(), mode) != 0 || ::fstat(fd, &st) != 0) return false;
  if (platform::hands_new_entries_to_others(st, self.c_str(), st.st_uid, ::getegid())) {
    return platform::remove_default_acl(self.c_str()).has_value();
  }
  return true;
}

}  // namespace

// Moved since into a folder others may change and linked back, the game is theirs to swap,
// whatever the start checks by name.
std::expected<JudgedFolder, std::string> way_to_folder(const std::filesystem::path& folder, OpenEntries open) {
  std::optional<FolderChain> chain = follow_folder_chain(folder.string());
  const auto not_there = [] {
    return std::unexpected(fmt::format("Could not start the game: {}", platform::OsError::from_errno(ENOENT).text()));
  };
  if (!chain || chain->existing != chain->real.size()) return not_there();
  if (!chain->others_can_change) return JudgedFolder{std::move(chain->deepest), false};
  if (!chain->only_folder_open) return std::unexpected(way_open_text(folder));
  // The folder is the player's, on a way closed to others: the player may close it, as the walk
  // closes the folders inside it.
  if (open == OpenEntries::Leave) return JudgedFolder{std::move(chain->deepest), true};
  if (!close_folder(chain->deepest.get())) {
    return std::unexpected(fmt::format(
        "Other people on this computer can change {}, the game's folder, and the launcher could not close it to "
        "them. Take write permission from others on it (chmod go-w,g-s), then try again.",
        shown_folder(folder)));
  }
  core::log::warn(kTarget, "closed {} to other people on this computer: they could change it",
                  real_path_of(chain->deepest.get()));
  // Judged again as closed: the very folder, nothing else changed on the way meanwhile.
  std::optional<FolderChain> again = follow_folder_chain(folder.string());
  if (!again || again->existing != again->real.size()) return not_there();
  if (again->others_can_change) return std::unexpected(way_open_text(folder));
  return JudgedFolder{std::move(again->deepest), true};
}

}  // namespace tarvo::launcher::folder_rule
