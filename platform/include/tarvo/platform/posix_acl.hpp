#pragma once
// POSIX access control lists as the kernel keeps them, in the extended attributes
// "system.posix_acl_access" and "system.posix_acl_default". Read, and a default ACL taken away; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::platform {

enum class AclTag : std::uint16_t {
  UserObj = 0x01,
  User = 0x02,
  GroupObj = 0x04,
  Group = 0x08,
  Mask = 0x10,
  Other = 0x20,
};

inline constexpr std::uint16_t kAclRead = 4;
inline constexpr std::uint16_t kAclWrite = 2;
inline constexpr std::uint16_t kAclExecute = 1;

struct AclEntry {
  AclTag tag = AclTag::Other;
  // kAclRead, kAclWrite and kAclExecute or-ed together.
  std::uint16_t perm = 0;
  // The user or group id of a User or Group entry; meaningless for the others.
  std::uint32_t id = 0;
  bool operator==(const AclEntry&) const = default;
};

enum class AclKind {
  // What may be done to the file itself.
  Access,
  // What a folder hands to the files and folders made in it.
  Default,
};

// The entries of the attribute's value: a little-endian 32-bit version 2, then per entry a
// 16-bit tag, 16-bit permissions and 32-bit id. None when the value is not of that form or
// holds an unknown tag. Pure.
std::optional<std::vector<AclEntry>> decode_posix_acl(std::span<const std::uint8_t> value);

// The ACL of `kind` of the file at `path` (a final link is followed); empty when the file has
// none or its file system keeps none. Error: the attribute cannot be read, or does not decode
// (EINVAL).
std::expected<std::vector<AclEntry>, OsError> read_posix_acl(const char* path, AclKind kind);

// The permissions `entry` really grants: a User, Group or GroupObj entry is limited by the
// list's Mask entry when it has one. Pure.
std::uint16_t effective_perm(const AclEntry& entry, std::span<const AclEntry> acl);

// Takes the default ACL away from the folder at `path` (a final link is followed): what is made
// in it then takes the mode it is made with and the maker's umask, as anywhere else. Nothing to
// do where the folder has none or its file system keeps none. The one change the launcher makes
// to an ACL; blocks on the disk.
std::expected<void, OsError> remove_default_acl(const char* path);

}  // namespace tarvo::platform
