/*
 * Turns the raw bytes of a POSIX ACL extended attribute (a 4-byte little-endian version, then
 * 8-byte entries of tag, permission bits and id) into entries. It also reads a path's access or
 * default ACL into that form, works out an entry's permissions after the mask, and removes a
 * default ACL.
 */
#include "tarvo/platform/posix_acl.hpp"

#include <sys/xattr.h>

#include <cerrno>

namespace tarvo::platform {

namespace {

constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;

// The last byte is taken as most significant: for bytes 02 00 00 00 the loop builds the value 2.
std::uint32_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

bool known_tag(std::uint16_t tag) {
  switch (static_cast<AclTag>(tag)) {
    case AclTag::UserObj:
    case AclTag::User:
    case AclTag::GroupObj:
    case AclTag::Group:
    case AclTag::Mask:
    case AclTag::Other:
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<AclEntry>> decode_posix_acl(std::span<const std::uint8_t> value) {
  // A 28-byte value holds three entries; a 30-byte one leaves a partial entry and is refused.
  if (value.size() < kHeaderSize || (value.size() - kHeaderSize) % kEntrySize != 0) return std::nullopt;
  if (little_endian(value.first(kHeaderSize)) != kAclVersion) return std::nullopt;
  std::vector<AclEntry> entries;
  entries.reserve((value.size() - kHeaderSize) / kEntrySize);
  for (std::size_t at = kHeaderSize; at < value.size(); at += kEntrySize) {
    const auto tag = static_cast<std::uint16_t>(little_endian(value.subspan(at, 2)));
    // One tag outside the six known ones rejects the whole value.
    if (!known_tag(tag)) return std::nullopt;
    entries.push_back({static_cast<AclTag>(tag), static_cast<std::uint16_t>(little_endian(value.subspan(at + 2, 2))),
                       little_endian(value.subspan(at + 4, 4))});
  }
  return entries;
}

std::expected<std::vector<AclEntry>, OsError> read_posix_acl(const char* path, AclKind kind) {
  const char* name = kind == AclKind::Access ? "system.posix_acl_access" : "system.posix_acl_default";
  // An ACL has a handful of entries; the loop only repeats when one grew between the calls.
  std::vector<std::uint8_t> value(256);
  for (;;) {
    const ssize_t got = ::getxattr(path, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      break;
    }
    // No ACL, or a filesystem without ACLs, gives an empty list rather than an error.
    if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclEntry>{};
    if (errno != ERANGE) return std::unexpected(OsError::last());
    // On ERANGE the size is asked for and the loop tries again with a buffer that large.
    const ssize_t size = ::getxattr(path, name, nullptr, 0);
    if (size < 0) return std::unexpected(OsError::last());
    value.resize(static_cast<std::size_t>(size) + 1);
  }
  auto entries = decode_posix_acl(value);
  // Bytes that don't decode are reported as EINVAL.
  if (!entries) return std::unexpected(OsError::from_errno(EINVAL));
  return std::move(*entries);
}

std::uint16_t effective_perm(const AclEntry& entry, std::span<const AclEntry> acl) {
  // A mask limits only named users, named groups and the owning group; the first mask entry
  // applies, so perm 7 with mask 5 gives 5.
  if (entry.tag != AclTag::User && entry.tag != AclTag::Group && entry.tag != AclTag::GroupObj) return entry.perm;
  for (const AclEntry& other : acl) {
    if (other.tag == AclTag::Mask) return entry.perm & other.perm;
  }
  return entry.perm;
}

std::expected<void, OsError> remove_default_acl(const char* path) {
  // Having no default ACL, or no ACL support, counts as success.
  if (::removexattr(path, "system.posix_acl_default") == 0 || errno == ENODATA || errno == ENOTSUP) return {};
  return std::unexpected(OsError::last());
}

}  // namespace tarvo::platform
