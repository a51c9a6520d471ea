// Reading POSIX ACLs from their extended attributes, and who belongs to a group.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/posix_acl.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(PosixAcl, DecodesTheAttributeAndRefusesWhatIsNotAnAcl) {
  // Version 2; owner rwx; user 65534 rw; group r-x; mask rwx; other r.
  const std::vector<std::uint8_t> value =
      bytes({2, 0, 0, 0, 1, 0, 7, 0, 0xff, 0xff, 0xff, 0xff, 2, 0, 6, 0, 0xfe, 0xff, 0, 0, 4, 0, 5, 0, 0xff, 0xff,
             0xff, 0xff, 0x10, 0, 7, 0, 0xff, 0xff, 0xff, 0xff, 0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff});
  const auto acl = decode_posix_acl(value);
  ASSERT_TRUE(acl.has_value());
  ASSERT_EQ(acl->size(), 5u);
  EXPECT_EQ((*acl)[1], (AclEntry{AclTag::User, kAclRead | kAclWrite, 65534}));
  EXPECT_EQ((*acl)[4], (AclEntry{AclTag::Other, kAclRead, 0xffffffff}));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> value;
  };
  const std::vector<Case> refused = {
      {"empty", {}},
      {"version 1", bytes({1, 0, 0, 0})},
      {"an entry cut short", bytes({2, 0, 0, 0, 1, 0, 7, 0, 0xff})},
      {"an unknown tag", bytes({2, 0, 0, 0, 0x40, 0, 7, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : refused) EXPECT_FALSE(decode_posix_acl(c.value).has_value()) << c.name;
  EXPECT_EQ(decode_posix_acl(bytes({2, 0, 0, 0})), std::vector<AclEntry>{});
}

TEST(PosixAcl, TheMaskBoundsNamedEntriesAndTheGroup) {
  const std::vector<AclEntry> acl = {{AclTag::UserObj, 7, 0}, {AclTag::User, 7, 5},  {AclTag::GroupObj, 6, 0},
                                     {AclTag::Group, 2, 9},   {AclTag::Mask, 5, 0}, {AclTag::Other, 2, 0}};
  EXPECT_EQ(effective_perm(acl[0], acl), 7);
  EXPECT_EQ(effective_perm(acl[1], acl), 5);
  EXPECT_EQ(effective_perm(acl[2], acl), 4);
  EXPECT_EQ(effective_perm(acl[3], acl), 0);
  // The mask is for the group class only.
  EXPECT_EQ(effective_perm(acl[5], acl), 2);
  const std::vector<AclEntry> unmasked = {{AclTag::UserObj, 7, 0}, {AclTag::GroupObj, 6, 0}, {AclTag::Other, 0, 0}};
  EXPECT_EQ(effective_perm(unmasked[1], unmasked), 6);
}

TEST(PosixAcl, ReadsWhatTheSystemKeeps) {
  std::string pattern = (fs::temp_directory_path() / "tarvo-acl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const auto plain = read_posix_acl(dir.c_str(), AclKind::Default);
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_TRUE(plain->empty());
  const std::vector<std::uint8_t> value =
      bytes({2, 0, 0, 0, 1, 0, 7, 0, 0xff, 0xff, 0xff, 0xff, 2, 0, 7, 0, 0xfe, 0xff, 0, 0, 4, 0, 5, 0, 0xff, 0xff,
             0xff, 0xff, 0x10, 0, 7, 0, 0xff, 0xff, 0xff, 0xff, 0x20, 0, 5, 0, 0xff, 0xff, 0xff, 0xff});
  if (::setxattr(dir.c_str(), "system.posix_acl_default", value.data(), value.size(), 0) == 0) {
    const auto acl = read_posix_acl(dir.c_str(), AclKind::Default);
    ASSERT_TRUE(acl.has_value()) << acl.error().text();
    ASSERT_EQ(acl->size(), 5u);
    EXPECT_EQ((*acl)[1], (AclEntry{AclTag::User, 7, 65534}));
  } else {
    EXPECT_EQ(errno, ENOTSUP) << "the temporary folder's file system keeps no ACLs";
  }
  EXPECT_FALSE(read_posix_acl((dir / "missing").c_str(), AclKind::Access).has_value());
  fs::remove_all(dir);
}

// A group another account has as its own, one no account has, or one that lists another member,
// is not private.
TEST(Accounts, AGroupIsPrivateOnlyWhenNobodyElseIsInIt) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no account named nobody here";
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_group = nobody->pw_gid;
  EXPECT_FALSE(group_is_private_to(nobody_group, nobody_uid + 1));
  // A group id no account has is nobody's own: any process may run with it.
  gid_t unused = 47000;
  while (::getgrgid(unused) != nullptr) ++unused;
  EXPECT_FALSE(group_is_private_to(unused, 12345));
  EXPECT_FALSE(group_is_private_to(unused, ::geteuid())) << "not the group this process runs with";
  ::setgrent();
  while (const group* entry = ::getgrent()) {
    if (entry->gr_mem == nullptr || entry->gr_mem[0] == nullptr) continue;
    const gid_t listed = entry->gr_gid;
    ::endgrent();
    EXPECT_FALSE(group_is_private_to(listed, 47001)) << "group " << listed << " lists a member";
    return;
  }
  ::endgrent();
}

}  // namespace
}  // namespace tarvo::platform
