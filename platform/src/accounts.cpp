#include "tarvo/platform/accounts.hpp"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <mutex>
#include <vector>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {

namespace {

// The walk through every account keeps its place inside the C library, one per process.
std::mutex account_walk;

std::size_t start_size(int name) {
  const long size = ::sysconf(name);
  return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

// Calls `look` with a growing buffer until the answer fits.
template <class Look>
int with_buffer(int size_name, Look&& look) {
  std::vector<char> buffer(start_size(size_name));
  for (;;) {
    const int err = look(buffer);
    if (err != ERANGE || buffer.size() >= (1u << 24)) return err;
    buffer.resize(buffer.size() * 2);
  }
}

bool name_is_account(const char* name, uid_t uid) {
  bool same = false;
  with_buffer(_SC_GETPW_R_SIZE_MAX, [&](std::vector<char>& buffer) {
    passwd entry{};
    passwd* found = nullptr;
    const int err = ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    same = err == 0 && found != nullptr && found->pw_uid == uid;
    return err;
  });
  return same;
}

bool members_are_only(gid_t gid, uid_t uid) {
  bool only = false;
  with_buffer(_SC_GETGR_R_SIZE_MAX, [&](std::vector<char>& buffer) {
    group entry{};
    group* found = nullptr;
    const int err = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (err != 0) return err;
    // A group without an entry lists nobody.
    only = true;
    if (found == nullptr) return 0;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
      if (!name_is_account(*member, uid)) only = false;
    }
    return 0;
  });
  return only;
}

// Whether `gid` has an entry in the group database that lists no member but root.
bool listed_without_members(gid_t gid) {
  bool listed = false;
  with_buffer(_SC_GETGR_R_SIZE_MAX, [&](std::vector<char>& buffer) {
    group entry{};
    group* found = nullptr;
    const int err = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (err != 0 || found == nullptr) return err;
    listed = true;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
      if (!name_is_account(*member, 0)) listed = false;
    }
    return 0;
  });
  return listed;
}

// The calling process's own account has the group it runs with (the account's entry, or the
// group the player switched to); any other account the one its entry names.
bool primary_group_of(gid_t gid, uid_t uid) {
  if (uid == ::geteuid()) return gid == ::getegid();
  bool primary = false;
  with_buffer(_SC_GETPW_R_SIZE_MAX, [&](std::vector<char>& buffer) {
    passwd entry{};
    passwd* found = nullptr;
    const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    primary = err == 0 && found != nullptr && found->pw_gid == gid;
    return err;
  });
  return primary;
}

bool no_other_primary(gid_t gid, uid_t uid) {
  const std::lock_guard lock(account_walk);
  ::setpwent();
  std::vector<char> buffer(start_size(_SC_GETPW_R_SIZE_MAX));
  bool none = true;
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int err = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 24)) {
      // The same entry comes again with the larger buffer.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == ENOENT && found == nullptr) break;
    if (err != 0 || found == nullptr) {
      none = false;
      break;
    }
    if (found->pw_gid == gid && found->pw_uid != uid) {
      none = false;
      break;
    }
  }
  ::endpwent();
  return none;
}

// The answers given lately. A walk over a game's files asks the same question for each of them,
// and each answer reads every account; an answer stands while the local account files stay as
// they were, and a few seconds at most, for databases that are not files.
struct Remembered {
  gid_t gid = 0;
  uid_t uid = 0;
  uid_t asker = 0;
  gid_t asker_group = 0;
  bool answer = false;
  std::chrono::steady_clock::time_point at;
  struct timespec passwd_changed {}, group_changed {};
};

constexpr std::chrono::seconds kRemembered{10};

std::mutex remembered_mutex;
std::vector<Remembered> remembered;

struct timespec changed_at(const char* file) {
  struct stat st {};
  if (::stat(file, &st) != 0) return {};
  return st.st_ctim;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The answer `compute` gives for `gid` and `uid`, remembered as the note above Remembered says.
template <class Compute>
bool remembered_answer(gid_t gid, uid_t uid, Compute&& compute) {
  const auto now = std::chrono::steady_clock::now();
  // The answer for the asker's own account depends on the group it runs with.
  const uid_t asker = ::geteuid();
  const gid_t asker_group = ::getegid();
  const struct timespec passwd_changed = changed_at("/etc/passwd");
  const struct timespec group_changed = changed_at("/etc/group");
  {
    const std::lock_guard lock(remembered_mutex);
    std::erase_if(remembered, [&](const Remembered& r) {
      return now - r.at > kRemembered || !same_time(r.passwd_changed, passwd_changed) ||
             !same_time(r.group_changed, group_changed);
    });
    for (const Remembered& r : remembered) {
      if (r.gid == gid && r.uid == uid && r.asker == asker && r.asker_group == asker_group) return r.answer;
    }
  }
  const bool answer = compute();
  const std::lock_guard lock(remembered_mutex);
  if (remembered.size() < 64) {
    remembered.push_back({gid, uid, asker, asker_group, answer, now, passwd_changed, group_changed});
  }
  return answer;
}

// Stands for "nobody's" among the remembered answers: no account has this id.
constexpr uid_t kNobodysMark = static_cast<uid_t>(-2);

// Whether the group `gid` of an entry owned by `owner` gives nobody but `player` anything.
bool group_shut(gid_t gid, uid_t owner, uid_t player) {
  return group_is_private_to(gid, player) || (owner == 0 && group_is_nobodys(gid));
}

// How many mounts of this mount namespace show the device `dev`; 0 when the table cannot be read.
std::size_t mounts_of(dev_t dev) {
  std::ifstream table("/proc/self/mountinfo");
  std::size_t count = 0;
  std::string line;
  while (std::getline(table, line)) {
    // "id parent major:minor root mount-point …"
    unsigned id = 0, parent = 0, major_number = 0, minor_number = 0;
    if (std::sscanf(line.c_str(), "%u %u %u:%u", &id, &parent, &major_number, &minor_number) == 4 &&
        ::makedev(major_number, minor_number) == dev) {
      ++count;
    }
  }
  return count;
}

constexpr int kLookInto = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether the device `dev` is mounted at one place alone, the table read once per pass.
bool mounted_once(dev_t dev, ShutOutMemo* memo) {
  if (memo != nullptr) {
    if (const auto known = memo->find_device(dev)) return *known;
  }
  const bool alone = mounts_of(dev) == 1;
  if (memo != nullptr) memo->keep_device(dev, alone);
  return alone;
}

// Whether a folder closed to others lies at the folder open at `folder`, seen as `st`, or on the
// way up from it, whatever the devices on the way. Every level passed before the answer has the
// same answer: each is kept, so the next folder below any of them stops there.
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

}  // namespace

bool group_is_private_to(gid_t gid, uid_t uid) {
  return remembered_answer(gid, uid, [&] {
    return primary_group_of(gid, uid) && members_are_only(gid, uid) && no_other_primary(gid, uid);
  });
}

bool group_is_nobodys(gid_t gid) {
  return remembered_answer(gid, kNobodysMark, [&] { return listed_without_members(gid) && no_other_primary(gid, 0); });
}

std::optional<bool> ShutOutMemo::find(const struct stat& folder) const {
  const auto found = folders_.find({folder.st_dev, folder.st_ino});
  if (found == folders_.end()) return std::nullopt;
  return found->second;
}

void ShutOutMemo::keep(const struct stat& folder, bool shut) { folders_[{folder.st_dev, folder.st_ino}] = shut; }

std::optional<bool> ShutOutMemo::find_device(dev_t device) const {
  const auto found = devices_.find(device);
  if (found == devices_.end()) return std::nullopt;
  return found->second;
}

void ShutOutMemo::keep_device(dev_t device, bool alone) { devices_[device] = alone; }

std::optional<bool> ShutOutMemo::find_read_only(dev_t device) const {
  const auto found = read_only_.find(device);
  if (found == read_only_.end()) return std::nullopt;
  return found->second;
}

void ShutOutMemo::keep_read_only(dev_t device, bool read_only) { read_only_[device] = read_only; }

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

bool open_to_others_in(int folder, Access what, const struct stat& st, const char* path, uid_t player,
                       ShutOutMemo& memo, const struct stat* folder_seen) {
  const OpenToOthers open = open_to_others_answer(what, st, path, folder, player, ::getegid(), &memo);
  if (!open.itself || open.read_only_drive) return false;
  return !shut_out_in(folder, st, path, player, memo, folder_seen);
}

bool open_by_itself(Access what, const struct stat& st, const char* path, uid_t player) {
  const mode_t other_bit = what == Access::Write ? S_IWOTH : what == Access::Read ? S_IROTH : S_IXOTH;
  const mode_t group_bit = what == Access::Write ? S_IWGRP : what == Access::Read ? S_IRGRP : S_IXGRP;
  if ((st.st_mode & other_bit) != 0) return true;
  // With an ACL the group bits are its mask, which bounds every entry but the owner's and the
  // others'.
  if ((st.st_mode & group_bit) == 0) return false;
  if (path == nullptr) return !group_shut(st.st_gid, st.st_uid, player);
  const auto acl = read_posix_acl(path, AclKind::Access);
  if (!acl) return true;
  if (acl->empty()) return !group_shut(st.st_gid, st.st_uid, player);
  return acl_lets_others(what, *acl, st.st_gid, player, st.st_uid);
}

bool open_to_others(Access what, const struct stat& st, const char* path, uid_t player, ShutOutMemo* memo) {
  const OpenToOthers open = open_to_others_answer(what, st, path, -1, player, ::getegid(), memo);
  if (!open.itself || open.read_only_drive) return false;
  return !shut_out_of(st, path, player, memo);
}

OpenToOthers open_to_others_answer(Access what, const struct stat& st, const char* path, int folder, uid_t player,
                                   gid_t player_group, ShutOutMemo* memo, const struct stat* folder_seen) {
  OpenToOthers answer;
  answer.itself = open_by_itself(what, st, path, player);
  if (what != Access::Write) return answer;
  if (path != nullptr) answer.new_entries = hands_new_entries_to_others(st, path, player, player_group);
  if (!answer.itself && !answer.new_entries) return answer;
  // A drive mounted read-only may show every entry open: nobody can change one all the same.
  if (folder != -1) {
    answer.read_only_drive = read_only_for_everyone(folder, st, memo, folder_seen);
  } else if (path != nullptr) {
    const platform::UniqueFd at(::open(path, O_PATH | O_CLOEXEC));
    struct stat named {};
    answer.read_only_drive = at.ok() && ::fstat(at.get(), &named) == 0 && named.st_dev == st.st_dev &&
                             named.st_ino == st.st_ino && read_only_for_everyone(at.get(), st, memo);
  }
  return answer;
}

bool acl_lets_others(Access what, std::span<const AclEntry> acl, gid_t owning_group, uid_t player, uid_t owner) {
  const std::uint16_t perm = what == Access::Write ? kAclWrite : what == Access::Read ? kAclRead : kAclExecute;
  for (const AclEntry& entry : acl) {
    if ((effective_perm(entry, acl) & perm) == 0) continue;
    switch (entry.tag) {
      case AclTag::UserObj:
      case AclTag::Mask:
        break;
      case AclTag::User:
        if (entry.id != player) return true;
        break;
      case AclTag::GroupObj:
        if (!group_shut(owning_group, owner, player)) return true;
        break;
      case AclTag::Group:
        if (!group_is_private_to(entry.id, player)) return true;
        break;
      case AclTag::Other:
        return true;
    }
  }
  return false;
}

bool group_shut_to_others(gid_t gid, uid_t owner, uid_t player) { return group_shut(gid, owner, player); }

bool hands_new_entries_to_others(const struct stat& st, const char* path, uid_t player, gid_t player_group) {
  if (!S_ISDIR(st.st_mode)) return false;
  const bool keeps_group = (st.st_mode & S_ISGID) != 0;
  if (keeps_group && !group_shut(st.st_gid, st.st_uid, player)) return true;
  const auto acl = read_posix_acl(path, AclKind::Default);
  if (!acl) return true;
  if (acl->empty()) return false;
  // What the player makes there is the player's, of the folder's group or the player's own.
  const gid_t new_group = keeps_group ? st.st_gid : player_group;
  return acl_lets_others(Access::Write, *acl, new_group, player, player);
}

bool read_only_for_everyone(int folder, const struct stat& st, ShutOutMemo* memo, const struct stat* folder_seen) {
  struct stat held {};
  if (folder_seen != nullptr) {
    held = *folder_seen;
  } else if (::fstat(folder, &held) != 0) {
    return false;
  }
  if (held.st_dev != st.st_dev) return false;
  // A drive behind FUSE answers each question through its daemon: once per pass is enough.
  if (memo != nullptr) {
    if (const auto known = memo->find_read_only(st.st_dev)) return *known;
  }
  struct statvfs drive {};
  const bool read_only = ::fstatvfs(folder, &drive) == 0 && (drive.f_flag & ST_RDONLY) != 0 && mounted_once(st.st_dev, memo);
  if (memo != nullptr) memo->keep_read_only(st.st_dev, read_only);
  return read_only;
}

}  // namespace tarvo::platform
