// Recursive removal that stays inside the tree it was given.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "fsutil/detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

namespace {

// One folder of a removal's walk, from the top of the tree down to the folder being emptied.
struct Level {
  std::string name;  // in the level above (for the top, in the folder that holds the tree)
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> names;
  std::size_t next = 0;
};

bool is(int fd, const Level& level) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == level.dev && st.st_ino == level.ino;
}

// Whether the names of `levels`, from `parent` down and never through a link, lead to the
// deepest level: then that folder is where the walk came down to it, whatever else moved. One
// resolution per stretch of names that fits a path, each stretch's end checked too; none when
// the system cannot resolve that way (then the levels are looked at one by one).
std::optional<bool> reached_whole(int parent, const std::vector<Level>& levels) {
  constexpr std::size_t kStretch = 3072;  // well below PATH_MAX with one more name added
  platform::UniqueFd held;
  int from = parent;
  std::size_t i = 0;
  while (i < levels.size()) {
    std::string stretch = levels[i].name;
    while (++i < levels.size() && stretch.size() + 1 + levels[i].name.size() <= kStretch) {
      stretch += '/';
      stretch += levels[i].name;
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, from, stretch.c_str(), &how, sizeof how);
    if (fd < 0) {
      if (errno == ENOSYS || errno == EPERM || errno == E2BIG) return std::nullopt;
      return false;
    }
    held.reset(static_cast<int>(fd));
    if (!is(held.get(), levels[i - 1])) return false;
    from = held.get();
  }
  return true;
}

// The first of `levels` that is no longer reached from `parent` by its name under the level
// above it, as the same folder; levels.size() when every level is in place.
std::size_t first_out_of_place(int parent, const std::vector<Level>& levels) {
  if (reached_whole(parent, levels).value_or(false)) return levels.size();
  platform::UniqueFd held;
  int from = parent;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    platform::UniqueFd next(::openat(from, levels[i].name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok() || !is(next.get(), levels[i])) return i;
    held = std::move(next);
    from = held.get();
  }
  return levels.size();
}

class TreeRemoval {
 public:
  void fail(const std::filesystem::path& path, int err) {
    if (!first_) first_ = CoreError::io(io_op::remove, path, platform::OsError::from_errno(err));
  }
  Result<void> result() && {
    if (first_) return std::unexpected(std::move(*first_));
    return {};
  }

  // Empties the open folder `dir` (shown as `shown`) and closes it. Every step names entries
  // relative to an open folder and refuses to follow links, so a folder swapped for a link
  // while we work is removed as a link instead of being entered. However deep the tree, the
  // walk holds one open folder, and the folders on its way are kept here (their names and
  // identities), not on the call stack: it goes back up through "..", which must still be the
  // folder it came down from.
  // `parent` holds `dir` under `name_in_parent`, and the caller keeps it open while this runs.
  // Before each deletion the whole way down, from `parent` through every level's name, must
  // still lead to the folder being emptied: when any level of it (the top included) was moved
  // out of the tree meanwhile, nothing more is deleted at its new place and the removal stops,
  // naming that level where it was (EBUSY).
  void empty_folder(int dir, const std::filesystem::path& shown, int parent, const std::string& name_in_parent) {
    platform::UniqueFd at(dir);
    std::vector<Level> levels;
    // `shown` with the names of the levels entered down to `depth` (all by default), and `name`
    // in it, for a failure.
    const auto path_to = [&](std::size_t depth, const std::string& name) {
      std::filesystem::path path = shown;
      for (std::size_t i = 1; i < std::min(depth + 1, levels.size()); ++i) path /= levels[i].name;
      return name.empty() ? path : path / name;
    };
    const auto path_of = [&](const std::string& name) { return path_to(levels.size(), name); };
    const auto enter = [&](platform::UniqueFd folder, std::string name) {
      Level level;
      level.name = std::move(name);
      struct stat st {};
      if (::fstat(folder.get(), &st) != 0) return false;
      level.dev = st.st_dev;
      level.ino = st.st_ino;
      if (!list(folder.get(), [&] { return levels.empty() ? shown : path_of(level.name); }, level.names)) return false;
      levels.push_back(std::move(level));
      at = std::move(folder);
      return true;
    };
    // Whether every level is still where the walk came down to it; a level that moved is
    // answered as the removal's failure.
    const auto in_place = [&] {
      const std::size_t moved = first_out_of_place(parent, levels);
      if (moved == levels.size()) return true;
      fail(path_to(moved, ""), EBUSY);
      return false;
    };
    if (!enter(std::move(at), name_in_parent)) return;
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next < level.names.size()) {
        const std::string name = level.names[level.next++];
        struct stat st {};
        if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT) {
            const int err = errno;
            fail(path_of(name), err);
          }
          continue;
        }
        if (!S_ISDIR(st.st_mode)) {
          if (!in_place()) return;
          unlink_at(at.get(), name, [&] { return path_of(name); }, 0);
          continue;
        }
        platform::UniqueFd sub(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.ok()) {
          // Replaced by something else since we looked: remove that instead, never enter it.
          const int err = errno;
          if (err == ELOOP || err == ENOTDIR) {
            if (!in_place()) return;
            unlink_at(at.get(), name, [&] { return path_of(name); }, 0);
          } else if (err != ENOENT) {
            fail(path_of(name), err);
          }
          continue;
        }
        // One that cannot be listed is left as it is (the walk stays where it was); its removal
        // then fails and says so.
        if (enter(std::move(sub), name)) continue;
        if (!in_place()) return;
        unlink_at(at.get(), name, [&] { return path_of(name); }, AT_REMOVEDIR);
        continue;
      }
      if (levels.size() == 1) return;
      // Emptied: back up to the folder above, where it goes.
      const Level done = std::move(levels.back());
      levels.pop_back();
      platform::UniqueFd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (!up.ok() || ::fstat(up.get(), &st) != 0) {
        const int err = errno;
        fail(path_of(done.name), err);
        return;
      }
      if (st.st_dev != levels.back().dev || st.st_ino != levels.back().ino) {
        // Moved elsewhere while it was emptied: the rest of the tree is not followed there.
        fail(path_of(done.name), EBUSY);
        return;
      }
      at = std::move(up);
      if (!in_place()) return;
      unlink_at(at.get(), done.name, [&] { return path_of(done.name); }, AT_REMOVEDIR);
    }
  }

 private:
  // `shown` names the entry for a failure; it is asked only then (a deep tree's paths are long).
  template <class Shown>
  void unlink_at(int dir, const std::string& name, const Shown& shown, int flags) {
    if (::unlinkat(dir, name.c_str(), flags) != 0 && errno != ENOENT) {
      const int err = errno;
      fail(shown(), err);
    }
  }

  // The names in `dir`, sorted. The listing reads through a copy of the descriptor, so `dir`
  // stays open for the removals.
  template <class Shown>
  bool list(int dir, const Shown& shown, std::vector<std::string>& names) {
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
    if (stream == nullptr) {
      const int err = errno;
      fail(shown(), err);
      if (copy >= 0) ::close(copy);
      return false;
    }
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(stream);
      if (e == nullptr) {
        if (errno != 0) {
          const int err = errno;
          fail(shown(), err);
        }
        break;
      }
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // The names are all we keep: the listing's own descriptor closes here.
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return true;
  }

  std::optional<CoreError> first_;
};

// Removes the entry `name` of the open folder `parent` (shown as `full`) into `removal`.
void remove_entry(TreeRemoval& removal, int parent, const std::string& name, const std::filesystem::path& full) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) removal.fail(full, errno);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) removal.fail(full, errno);
    return;
  }
  const int inner = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) removal.fail(full, errno);
    } else if (errno != ENOENT) {
      removal.fail(full, errno);
    }
    return;
  }
  removal.empty_folder(inner, full, parent, name);
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) removal.fail(full, errno);
}

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
  TreeRemoval removal;
  std::string text = path.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const std::filesystem::path clean(text);
  const std::filesystem::path above = clean.has_parent_path() ? clean.parent_path() : std::filesystem::path(".");
  // The folder that holds it, by which the removal checks that what it empties stays in place.
  platform::UniqueFd parent(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.ok()) {
    if (errno != ENOENT && errno != ENOTDIR) removal.fail(path, errno);
    return std::move(removal).result();
  }
  remove_entry(removal, parent.get(), clean.filename().string(), path);
  return std::move(removal).result();
}

Result<void> remove_tree_beneath(const std::filesystem::path& base, std::string_view relative) {
  auto parent = fsutil_detail::open_parent_beneath(base, relative);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!parent->dir.ok()) return {};
  TreeRemoval removal;
  remove_entry(removal, parent->dir.get(), parent->name, join_relative_path(base, relative));
  return std::move(removal).result();
}

}  // namespace tarvo::core
