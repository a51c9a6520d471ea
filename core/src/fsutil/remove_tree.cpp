// Recursive removal that stays inside the tree it was given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
  // `parent` and `name` reach `dir` from the folder above it: before each deletion the folder
  // being emptied must still be reached that way, as the same device and inode, so that a
  // folder moved out of the tree meanwhile is not emptied at its new place. The caller keeps
  // `parent` open while this runs.
  void empty_folder(int dir, const std::filesystem::path& shown, int parent, const std::string& name_in_parent) {
    struct Level {
      std::string name;  // in the level above (`name_in_parent` for `dir`)
      dev_t dev = 0;
      ino_t ino = 0;
      std::vector<std::string> names;
      std::size_t next = 0;
    };
    platform::UniqueFd at(dir);
    std::vector<Level> levels;
    // `shown` with the names of the levels entered, and `name` in the deepest, for a failure.
    const auto path_of = [&](const std::string& name) {
      std::filesystem::path path = shown;
      for (std::size_t i = 1; i < levels.size(); ++i) path /= levels[i].name;
      return name.empty() ? path : path / name;
    };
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
    // Whether the folder open at `at` (the deepest level) is still where the walk came down to
    // it: its ".." is the level above, which still holds it under its name (the top level:
    // `parent` holds it under `name_in_parent`). A level that moved elsewhere is answered with
    // EBUSY, and the rest of the tree is not followed there.
    const auto in_place = [&] {
      const Level& level = levels.back();
      struct stat st {};
      if (levels.size() == 1) {
        return ::fstatat(parent, name_in_parent.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == level.dev &&
               st.st_ino == level.ino;
      }
      const Level& above = levels[levels.size() - 2];
      platform::UniqueFd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      return up.ok() && ::fstat(up.get(), &st) == 0 && st.st_dev == above.dev && st.st_ino == above.ino &&
             ::fstatat(up.get(), level.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == level.dev &&
             st.st_ino == level.ino;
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
          if (!in_place()) {
            fail(path_of(""), EBUSY);
            return;
          }
          unlink_at(at.get(), name, [&] { return path_of(name); }, 0);
          continue;
        }
        platform::UniqueFd sub(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.ok()) {
          // Replaced by something else since we looked: remove that instead, never enter it.
          const int err = errno;
          if (err == ELOOP || err == ENOTDIR) {
            if (!in_place()) {
              fail(path_of(""), EBUSY);
              return;
            }
            unlink_at(at.get(), name, [&] { return path_of(name); }, 0);
          } else if (err != ENOENT) {
            fail(path_of(name), err);
          }
          continue;
        }
        // One that cannot be listed is left as it is (the walk stays where it was); its removal
        // then fails and says so.
        if (!enter(std::move(sub), name)) unlink_at(at.get(), name, [&] { return path_of(name); }, AT_REMOVEDIR);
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
