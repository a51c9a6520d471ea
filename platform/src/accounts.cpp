#include "tarvo/platform/accounts.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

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

}  // namespace

bool group_is_private_to(gid_t gid, uid_t uid) { return members_are_only(gid, uid) && no_other_primary(gid, uid); }

}  // namespace tarvo::platform
