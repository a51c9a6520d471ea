// What is open to others: an entry's own bits, group and access ACL (open_by_itself,
// acl_lets_others), gathered with what a folder hands out and whether its drive is one nobody can
// write into the one answer (open_to_others_answer), and that answer with others shut out above
// (open_to_others, open_to_others_in). Asked by Play's judgement, the jobs, the folder check, the
// lock and the staging writer; any thread, blocks on the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account_parts.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {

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
  if (path == nullptr) return !group_shut_to_others(st.st_gid, st.st_uid, player);
  const auto acl = read_posix_acl(path, AclKind::Access);
  if (!acl) return true;
  if (acl->empty()) return !group_shut_to_others(st.st_gid, st.st_uid, player);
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
        if (!group_shut_to_others(owning_group, owner, player)) return true;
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

}  // namespace tarvo::platform
