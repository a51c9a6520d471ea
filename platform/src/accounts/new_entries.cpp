// What a folder hands its new entries: a group others are in by its set-group-id bit, or a default
// ACL that lets others write (hands_new_entries_to_others, default_acl_hands_out). Asked through open_to_others_answer
// by Play's judgement and closing of a game's folder and by the folder check; any thread, reads
// the folder's ACL from the disk.
#include <sys/stat.h>

#include "account_parts.hpp"

namespace tarvo::platform {

bool hands_new_entries_to_others(const struct stat& st, const char* path, uid_t player, gid_t player_group) {
  if (!S_ISDIR(st.st_mode)) return false;
  const bool keeps_group = (st.st_mode & S_ISGID) != 0;
  if (keeps_group && !group_shut_to_others(st.st_gid, st.st_uid, player)) return true;
  return default_acl_hands_out(st, path, player, player_group);
}

bool default_acl_hands_out(const struct stat& st, const char* path, uid_t player, gid_t player_group) {
  if (!S_ISDIR(st.st_mode)) return false;
  const auto acl = read_posix_acl(path, AclKind::Default);
  if (!acl) return true;
  if (acl->empty()) return false;
  // What the player makes there is the player's, of the folder's group or the player's own.
  const gid_t new_group = (st.st_mode & S_ISGID) != 0 ? st.st_gid : player_group;
  return acl_lets_others(Access::Write, *acl, new_group, player, player);
}

}  // namespace tarvo::platform
