#include "tarvo/launcher/app/data_folder_check.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/judged_path.hpp"
#include "tarvo/launcher/app/shell_word.hpp"
#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

// The folders the launcher writes, reads and deletes in without looking at each entry again.
constexpr std::array<std::string_view, 7> kWorkFolders = {"reports", "logs", "content", "media",
                                                           "runs",    "webview", "qt"};

std::string folder_text(const std::filesystem::path& data_dir) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(data_dir, error);
  std::string text = (error ? data_dir : absolute.lexically_normal()).string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

// The rule crash folders are held to, with one allowance: the player's private group may write
// (desktops that give each account its own group run with umask 002).
class Judge {
 public:
  bool others_may_write(const struct stat& st) {
    if ((st.st_mode & S_IWOTH) != 0) return true;
    if ((st.st_mode & S_IWGRP) == 0) return false;
    if (st.st_gid != ::getegid()) return true;
    if (group_private_ == Unknown) group_private_ = platform::group_is_private_to(st.st_gid, player) ? Yes : No;
    return group_private_ == No;
  }

  const uid_t player = ::geteuid();

 private:
  // Not a std::optional<bool>: g++ 12 warns of it as maybe uninitialised here.
  enum { Unknown, Yes, No } group_private_ = Unknown;
};

// The player's account as chown takes it: the name, or the number where no name is known.
std::string account_word(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0') {
    return shell_word(found->pw_name);
  }
  return std::to_string(uid);
}

// The data folder, or a level on the way to it, that the one rule of who may change what the
// launcher trusts finds open: an access list, a group of others or a folder higher up, which the
// quick look at the folder and the one above it does not see. Tells who and what the player can
// do, as for the configuration.
std::optional<std::string> open_on_the_way(const std::filesystem::path& data_dir, const std::string& shown) {
  auto judged = judge_path(data_dir, Kept::Now, Expect::Folder);
  if (judged || !judged.error().open) return std::nullopt;
  const OpenLevel& level = *judged.error().open;
  core::log::warn("tarvo_launcher", "refused the data folder {}: {}", shown, who_may_change(level));
  const std::string lead =
      level.place == OpenLevel::Place::Itself
          ? fmt::format("Other people on this computer can change the data folder {}: {}.", shown, who_may_change(level))
          : fmt::format("Other people on this computer can replace the data folder {}: {}, on the way to it.", shown,
                        who_may_change(level));
  if (level.who == OpenLevel::Who::Owner) return lead + " Start the launcher with a data folder of your own.";
  if (level.owner == 0 && ::geteuid() != 0) {
    return lead + fmt::format(
                      " Ask the administrator to take write permission from others (chmod go-w {}), or start the "
                      "launcher with a data folder of your own.",
                      shell_word(level.path));
  }
  return lead + fmt::format(" Take write permission from others: chmod go-w {}, or start the launcher with a data folder of "
                            "your own.",
                            shell_word(level.path));
}

}  // namespace

std::expected<void, std::string> check_data_folder(const std::filesystem::path& data_dir) {
  const std::string shown = folder_text(data_dir);
  const auto theirs = [&] {
    return std::unexpected(fmt::format(
        "The data folder {} belongs to another account on this computer. Start the launcher with a data folder of "
        "your own.",
        shown));
  };
  const auto open_to_others = [&] {
    return std::unexpected(fmt::format(
        "Other people on this computer can change the data folder {}. Start the launcher with a data folder of your "
        "own.",
        shown));
  };
  Judge judge;
  // A link at the folder's name is followed, but only one of the player's own (or root's): its
  // owner could point it elsewhere at the next start.
  struct stat named {};
  if (::lstat(data_dir.c_str(), &named) == 0 && S_ISLNK(named.st_mode) && named.st_uid != judge.player &&
      named.st_uid != 0) {
    return theirs();
  }
  platform::UniqueFd folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!folder.ok() || ::fstat(folder.get(), &st) != 0) return {};
  if (st.st_uid != judge.player) return theirs();
  if (judge.others_may_write(st)) return open_to_others();
  // Whoever may write to the folder it is in may put another in its place, unless the sticky bit
  // keeps them from renaming what is not theirs.
  platform::UniqueFd parent(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat above {};
  if (parent.ok() && ::fstat(parent.get(), &above) == 0 &&
      ((above.st_uid != judge.player && above.st_uid != 0) ||
       ((above.st_mode & S_ISVTX) == 0 && judge.others_may_write(above)))) {
    return open_to_others();
  }
  // Entries of the administrator account that no one else may change: left by a start under
  // sudo, no danger, but the launcher cannot write in them or replace them in place.
  std::vector<std::string> administrators;
  for (const std::string& name : platform::names_in_folder(folder.get()).value_or(std::vector<std::string>{})) {
    struct stat entry {};
    if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = shown == "/" ? "/" + name : shown + "/" + name;
    const bool link = S_ISLNK(entry.st_mode);
    if (!link && entry.st_uid == 0 && entry.st_uid != judge.player && !judge.others_may_write(entry)) {
      administrators.push_back(path);
      continue;
    }
    if (link && std::find(kWorkFolders.begin(), kWorkFolders.end(), name) != kWorkFolders.end()) {
      return std::unexpected(fmt::format(
          "{} in the data folder is a link, which the launcher does not follow there. Remove the link, then start "
          "the launcher again.",
          path));
    }
    if (entry.st_uid != judge.player || (!link && judge.others_may_write(entry))) {
      return std::unexpected(fmt::format(
          "Other people on this computer can change {} in the data folder. Remove it, then start the launcher again.",
          path));
    }
  }
  // Every level from the root folder, by the rule the configuration is judged by.
  if (auto open = open_on_the_way(data_dir, shown)) return std::unexpected(std::move(*open));
  if (!administrators.empty()) {
    std::sort(administrators.begin(), administrators.end());
    std::string words;
    for (const std::string& path : administrators) words += " " + shell_word(path);
    const std::size_t more = administrators.size() - 1;
    const std::string which =
        more == 0 ? administrators.front() + " in the data folder belongs"
                  : fmt::format("{} and {} other {} in the data folder belong", administrators.front(), more,
                                more == 1 ? "entry" : "entries");
    const std::string_view it = more == 0 ? "it" : "them";
    return std::unexpected(fmt::format(
        "{} to the administrator account (a start under sudo leaves such entries), so the launcher cannot change "
        "{}. Give {} back to your account with \"sudo chown -R {}:{}\", then start the launcher again.",
        which, it, it, account_word(judge.player), words));
  }
  return {};
}

}  // namespace tarvo::launcher
