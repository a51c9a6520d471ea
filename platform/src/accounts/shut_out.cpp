// What shuts others out above a folder: a folder closed to their search at it or on the way up
// from it, on a drive mounted at one place alone (closed_to_search, shut_out_above, shut_out_of,
// shut_out_in). Asked by open_to_others, by Play's judgement of a game's folder for each entry it
// walks, and by the folder check; any thread, blocks on the disk.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "account_parts.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {

bool closed_at_or_above(int folder, struct stat st, uid_t player, ShutOutMemo* memo) {
  if (memo != nullptr) {
    if (const auto known = memo->find(st)) return *known;
  }
  platform::UniqueFd at(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!at.ok()) return false;
  std::vector<struct stat> passed;
  // A walk up ends at the root folder, whose ".." is itself; the count bounds a loop all the same.
  for (int level = 0; level < 4096; ++level) {
    std::optional<bool> shut;
    if (memo != nullptr) shut = memo->find(st);
    if (!shut) {
      passed.push_back(st);
      const std::string path = "/proc/self/fd/" + std::to_string(at.get());
      if (closed_to_search(st, path.c_str(), player)) shut = true;
    }
    if (!shut) {
      platform::UniqueFd up(::openat(at.get(), "..", kLookInto));
      struct stat above {};
      if (!up.ok() || ::fstat(up.get(), &above) != 0) {
        // Not known for the levels above: only the folder asked about keeps it.
        if (memo != nullptr) memo->keep(passed.front(), false);
        return false;
      }
      if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) shut = false;
      at = std::move(up);
      st = above;
    }
    if (shut) {
      if (memo != nullptr) {
        for (const struct stat& level_passed : passed) memo->keep(level_passed, *shut);
      }
      return *shut;
    }
  }
  return false;
}

bool shut_out_above_seen(int folder, const struct stat& st, uid_t player, ShutOutMemo* memo) {
  if (!S_ISDIR(st.st_mode) || !mounted_once(st.st_dev, memo)) return false;
  return closed_at_or_above(folder, st, player, memo);
}

bool closed_to_search(const struct stat& st, const char* path, uid_t player) {
  if (!S_ISDIR(st.st_mode) || (st.st_uid != player && st.st_uid != 0)) return false;
  return !open_by_itself(Access::Search, st, path, player);
}

bool shut_out_above(int folder, uid_t player, ShutOutMemo* memo) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return false;
  return shut_out_above_seen(folder, st, player, memo);
}

bool shut_out_of(const struct stat& st, const char* path, uid_t player, ShutOutMemo* memo) {
  if (path == nullptr) return false;
  std::string real(path);
  // An open entry is found again by the path the system knows it by.
  if (real.starts_with("/proc/self/fd/")) {
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlink(path, target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target[0] != '/') return false;
    target.resize(static_cast<std::size_t>(length));
    real = std::move(target);
  }
  platform::UniqueFd folder;
  if (S_ISDIR(st.st_mode)) {
    folder.reset(::open(real.c_str(), kLookInto));
  } else {
    // A second name could lie anywhere; one name lies in the folder that holds it.
    if (st.st_nlink != 1) return false;
    const std::size_t slash = real.rfind('/');
    if (slash == std::string::npos) return false;
    folder.reset(::open(slash == 0 ? "/" : real.substr(0, slash).c_str(), kLookInto));
    struct stat named {};
    struct stat held {};
    if (!folder.ok() || ::fstatat(folder.get(), real.c_str() + slash + 1, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(folder.get(), &held) != 0 || held.st_dev != st.st_dev) {
      return false;
    }
    if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) return false;
  }
  struct stat found {};
  if (!folder.ok() || ::fstat(folder.get(), &found) != 0) return false;
  if (S_ISDIR(st.st_mode) && (found.st_dev != st.st_dev || found.st_ino != st.st_ino)) return false;
  return shut_out_above_seen(folder.get(), found, player, memo);
}

bool shut_out_in(int folder, const struct stat& st, const char* path, uid_t player, ShutOutMemo& memo,
                 const struct stat* folder_seen) {
  // Where its ACL is read it must be found again, the very entry judged.
  if (path != nullptr) {
    struct stat named {};
    if (::stat(path, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) return false;
  } else if (S_ISDIR(st.st_mode)) {
    return false;
  }
  struct stat held {};
  if (folder_seen != nullptr) {
    held = *folder_seen;
  } else if (::fstat(folder, &held) != 0) {
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    // A second name could lie anywhere.
    if (st.st_nlink != 1 || held.st_dev != st.st_dev) return false;
    return shut_out_above_seen(folder, held, player, &memo);
  }
  if (!mounted_once(st.st_dev, &memo)) return false;
  if (const auto known = memo.find(st)) return *known;
  // What lies above it is its folder's: the folder it was looked up in is the one ".." leads to.
  const bool shut =
      closed_to_search(st, path, player) || (S_ISDIR(held.st_mode) && closed_at_or_above(folder, held, player, &memo));
  memo.keep(st, shut);
  return shut;
}

}  // namespace tarvo::platform
