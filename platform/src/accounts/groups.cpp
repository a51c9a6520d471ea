// Who is in a group: group_is_private_to, group_is_nobodys and group_shut_to_others, through the
// system's account databases, each answer remembered for a few seconds. Asked by every judgement
// of who may change an entry (open_by_itself, acl_lets_others, what a folder hands out) and by
// Play's closing; any thread, may block on a network directory.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "account_parts.hpp"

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

}  // namespace

bool group_is_private_to(gid_t gid, uid_t uid) {
  return remembered_answer(gid, uid, [&] {
    return primary_group_of(gid, uid) && members_are_only(gid, uid) && no_other_primary(gid, uid);
  });
}

bool group_is_nobodys(gid_t gid) {
  return remembered_answer(gid, kNobodysMark, [&] { return listed_without_members(gid) && no_other_primary(gid, 0); });
}

bool group_shut_to_others(gid_t gid, uid_t owner, uid_t player) {
  return group_is_private_to(gid, player) || (owner == 0 && group_is_nobodys(gid));
}

}  // namespace tarvo::platform
