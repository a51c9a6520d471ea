// Reading POSIX ACLs from their extended attributes, and who belongs to a group.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/posix_acl.hpp"
#include "../../testing/include/tarvo/testing/reachable_by_all.hpp"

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

// Writes a POSIX ACL the way the system keeps it; false when the file system keeps none.
bool set_acl(const fs::path& path, const std::vector<AclEntry>& entries) {
  std::vector<std::uint8_t> value;
  const auto put = [&](std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) value.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(static_cast<std::uint16_t>(e.tag), 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

constexpr std::uint32_t kNoId = 0xffffffff;

// An ACL whose one named entry is `tag` `id` with `perm`, the owning group with `group_perm`,
// nothing for others.
std::vector<AclEntry> acl_with(AclTag tag, std::uint32_t id, std::uint16_t perm, std::uint16_t group_perm) {
  // The system keeps the entries in the order of their tags.
  if (tag == AclTag::User) {
    return {{AclTag::UserObj, 7, kNoId}, {tag, perm, id}, {AclTag::GroupObj, group_perm, kNoId},
            {AclTag::Mask, 7, kNoId},   {AclTag::Other, 0, kNoId}};
  }
  return {{AclTag::UserObj, 7, kNoId}, {AclTag::GroupObj, group_perm, kNoId}, {tag, perm, id},
          {AclTag::Mask, 7, kNoId},   {AclTag::Other, 0, kNoId}};
}

// A group id that no account and no group has: shared with whoever runs with it.
gid_t unlisted_group() {
  gid_t unused = 47000;
  while (::getgrgid(unused) != nullptr) ++unused;
  return unused;
}

// Who else may write to or search a folder, by its bits, its group and its ACL, and whether a
// folder above that only the player may search shuts others out of it. The folder's group is
// given to the judgement of the folder by itself as one others are in (an unlisted group: any
// process may run with it) or as the player's own, whichever the row needs; its ACL is the real
// one the system keeps.
TEST(Accounts, WhoElseMayWriteToOrSearchAFolder) {
  std::string pattern = (fs::temp_directory_path() / "tarvo-acl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  // Gone whatever the test finds.
  struct Removed {
    const fs::path& dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removed{dir};
  // Others may look into the test's folder, as into any of the temporary folder.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const uid_t player = ::geteuid();
  const uid_t other = 4243;
  const gid_t shared = unlisted_group();
  if (!set_acl(dir, acl_with(AclTag::User, player, 5, 5)) || ::chmod(dir.c_str(), 0755) != 0) {
    GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  }
  ::removexattr(dir.c_str(), "system.posix_acl_access");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);

  struct Row {
    const char* name;
    mode_t mode;
    // The folder's ACL; none for the mode alone.
    std::vector<AclEntry> acl;
    // Whether the judgement is told the folder's group is one others are in.
    bool shared_group;
    bool write_open;
    bool search_open;
  };
  const std::vector<Row> rows = {
      {"the player's alone", 0700, {}, true, false, false},
      {"searchable by everyone", 0711, {}, true, false, true},
      {"its group, others' too, may write", 0770, {}, true, true, true},
      {"its group, the player's own, may write", 0770, {}, false, false, false},
      // The owning group's entry counts whatever else the ACL names.
      {"0775 with an extra entry for the player, its group others' too",
       0775, acl_with(AclTag::User, player, 7, 7), true, true, true},
      {"an ACL entry lets another account write and search", 0770, acl_with(AclTag::User, other, 7, 0), false, true,
       true},
      {"an ACL entry lets another account search only", 0770, acl_with(AclTag::User, other, 1, 0), false, false, true},
      {"an ACL entry lets a group others are in search", 0770, acl_with(AclTag::Group, shared, 1, 0), false, false,
       true},
      {"an ACL entry lets the player alone search", 0750, acl_with(AclTag::User, player, 5, 0), false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = dir / "folder";
    ASSERT_TRUE(fs::create_directory(folder));
    if (!row.acl.empty()) {
      ASSERT_TRUE(set_acl(folder, row.acl));
    }
    // The ACL's mask is the group bits.
    ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    if (row.shared_group) {
      st.st_gid = shared;
    } else if (!group_is_private_to(st.st_gid, player)) {
      fs::remove(folder);
      continue;  // the player's own group is shared here: the row would ask the wrong question
    }
    EXPECT_EQ(open_by_itself(Access::Write, st, folder.c_str(), player), row.write_open);
    EXPECT_EQ(closed_to_search(st, folder.c_str(), player), !row.search_open);

    // The same, with the name gone by the time its ACL is read: what cannot be read is open.
    if ((st.st_mode & S_IWGRP) != 0) {
      EXPECT_TRUE(open_by_itself(Access::Write, st, (dir / "gone").c_str(), player));
      EXPECT_TRUE(open_to_others(Access::Write, st, (dir / "gone").c_str(), player));
    }
    if ((st.st_mode & S_IXGRP) != 0) {
      EXPECT_FALSE(closed_to_search(st, (dir / "gone").c_str(), player));
    }
    fs::remove(folder);
  }

  // Below a folder only the player may search, nobody else reaches an entry by a path: a folder
  // or file open to everyone is the player's alone there, unless a file has a second name.
  // Told by the bits on the way, not by the judgement under test: a judgement that took every
  // folder as shut out would otherwise skip the rows that show it wrong.
  if (!test::reachable_by_all(dir)) {
    GTEST_SKIP() << "the temporary folder lies in one that not every account may search: nothing is open below it";
  }
  struct Below {
    const char* name;
    mode_t above;
    std::vector<AclEntry> above_acl;
    bool second_name;
    bool open;
  };
  const std::vector<Below> below = {
      {"below a folder others may search", 0755, {}, false, true},
      {"below a folder closed by its mode", 0700, {}, false, false},
      {"below a folder closed by its ACL", 0750, acl_with(AclTag::User, player, 5, 0), false, false},
      {"below a folder whose ACL lets another account search", 0750, acl_with(AclTag::User, other, 1, 0), false, true},
      {"a file with a second name outside", 0700, {}, true, true},
  };
  for (const Below& row : below) {
    SCOPED_TRACE(row.name);
    const fs::path above = dir / "above";
    ASSERT_TRUE(fs::create_directory(above));
    if (!row.above_acl.empty()) {
      ASSERT_TRUE(set_acl(above, row.above_acl));
    }
    ASSERT_EQ(::chmod(above.c_str(), row.above), 0);
    // The row's group must be the player's own for "closed" to mean closed.
    struct stat above_st {};
    ASSERT_EQ(::stat(above.c_str(), &above_st), 0);
    const bool group_counts = (row.above & 070) != 0 && !group_is_private_to(above_st.st_gid, player);
    const fs::path inner = above / "drive";
    ASSERT_TRUE(fs::create_directory(inner));
    ASSERT_EQ(::chmod(inner.c_str(), 0777), 0);
    const fs::path file = inner / "game";
    { std::ofstream(file) << "x"; }
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    if (row.second_name) fs::create_hard_link(file, dir / "second");
    struct stat st {};
    ASSERT_EQ(::stat(inner.c_str(), &st), 0);
    const bool open = row.open || group_counts;
    if (!row.second_name) {
      EXPECT_EQ(open_to_others(Access::Write, st, inner.c_str(), player), open) << "folder";
    }
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(open_to_others(Access::Write, st, file.c_str(), player), open) << "file";
    // An open entry, judged through its descriptor.
    const int fd = ::open(file.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(open_to_others(Access::Write, st, ("/proc/self/fd/" + std::to_string(fd)).c_str(), player), open)
        << "file by descriptor";
    ::close(fd);
    // Each entry judged from the folder it was looked up in, as a walk over a build does, one
    // memo for the pass: the file first, so that the folder's answer comes from what the file's
    // walk up left, then the folder from the one above it.
    const int above_fd = ::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int inner_fd = ::open(inner.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(above_fd, 0);
    ASSERT_GE(inner_fd, 0);
    ShutOutMemo memo;
    EXPECT_EQ(open_to_others_in(inner_fd, Access::Write, st, nullptr, player, memo), open) << "file in its folder";
    ASSERT_EQ(::stat(inner.c_str(), &st), 0);
    if (!row.second_name) {
      EXPECT_EQ(open_to_others_in(above_fd, Access::Write, st, ("/proc/self/fd/" + std::to_string(inner_fd)).c_str(),
                                  player, memo),
                open)
          << "folder in its folder";
    }
    ::close(inner_fd);
    ::close(above_fd);
    fs::remove(dir / "second");
    fs::remove_all(above);
  }
}

// What a folder hands what is made in it: a group it keeps (set-group-id) that others are in, or a
// default ACL letting another account or everyone write, opens the game's own caches there to
// them; the player's own group or a default ACL of the player's alone does not, nor does the bit
// on a file. Taking the default ACL away leaves the folder handing out nothing. The folder's group
// is given to the judgement as one others are in (an unlisted group) or the player's own; its
// default ACL is the real one the system keeps.
TEST(Accounts, AFolderHandsItsNewEntriesToOthersOnlyByAGroupOrADefaultAclOfTheirs) {
  std::string pattern = (fs::temp_directory_path() / "tarvo-acl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const uid_t player = ::geteuid();
  const gid_t own_group = ::getegid();
  const bool own_group_private = group_is_private_to(own_group, player);
  const auto with_default = [&](const std::vector<AclEntry>& entries) {
    std::vector<std::uint8_t> value;
    const auto put = [&](std::uint32_t v, int count) {
      for (int i = 0; i < count; ++i) value.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
      put(static_cast<std::uint16_t>(e.tag), 2);
      put(e.perm, 2);
      put(e.id, 4);
    }
    return ::setxattr(dir.c_str(), "system.posix_acl_default", value.data(), value.size(), 0) == 0;
  };
  const std::vector<AclEntry> theirs = {{AclTag::UserObj, 7, kNoId}, {AclTag::User, 7, player + 1},
                                        {AclTag::GroupObj, 5, kNoId}, {AclTag::Mask, 7, kNoId},
                                        {AclTag::Other, 5, kNoId}};
  const std::vector<AclEntry> mine = {{AclTag::UserObj, 7, kNoId}, {AclTag::User, 7, player},
                                      {AclTag::GroupObj, 5, kNoId}, {AclTag::Mask, 7, kNoId},
                                      {AclTag::Other, 5, kNoId}};
  const std::vector<AclEntry> everyones = {{AclTag::UserObj, 7, kNoId}, {AclTag::GroupObj, 5, kNoId},
                                           {AclTag::Other, 7, kNoId}};
  // The group a new entry takes without a set-group-id bit, when it is not the player's own: a
  // primary group other accounts share, users where it gives others something here. (A group
  // nobody is in gives nobody anything on root's entries: then one no account has.)
  const group* users = ::getgrnam("users");
  const gid_t shared_primary = users != nullptr && !group_shut_to_others(users->gr_gid, player, player)
                                   ? users->gr_gid
                                   : unlisted_group();
  ASSERT_FALSE(group_shut_to_others(shared_primary, player, player)) << "the fixture: a group others may share";
  const std::vector<AclEntry> groups_write = {{AclTag::UserObj, 7, kNoId}, {AclTag::GroupObj, 7, kNoId},
                                              {AclTag::Other, 5, kNoId}};
  struct Case {
    std::string name;
    mode_t type_and_bits;
    gid_t group;
    std::vector<AclEntry> default_acl;
    bool hands_out;
    // The player's primary group; none for the group this process runs with.
    std::optional<gid_t> player_group = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"a plain folder", S_IFDIR | 0755, own_group, {}, false},
      {"set-group-id, a group others are in", S_IFDIR | 02755, unlisted_group(), {}, true},
      // Where the player's group is shared (not one made for the account alone), it hands out too.
      {"set-group-id, the player's own group", S_IFDIR | 02755, own_group, {}, !own_group_private},
      {"set-group-id on a file", S_IFREG | 02755, unlisted_group(), {}, false},
      {"a default ACL naming another account", S_IFDIR | 0755, own_group, theirs, true},
      {"a default ACL naming the player alone", S_IFDIR | 0755, own_group, mine, false},
      {"a default ACL letting everyone write", S_IFDIR | 0755, own_group, everyones, true},
      // Without the set-group-id bit, what the player makes takes the player's primary group, not
      // the folder's: the ACL's group entry then lets whoever shares that group write it.
      {"a default ACL letting the group write, the player's primary group shared", S_IFDIR | 0755, own_group,
       groups_write, true, shared_primary},
      {"a default ACL letting the group write, the folder's group shared, the player's own private", S_IFDIR | 0755,
       unlisted_group(), groups_write, !own_group_private, own_group},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_default_acl(dir.c_str()).has_value());
    if (!c.default_acl.empty() && !with_default(c.default_acl)) {
      ASSERT_EQ(errno, ENOTSUP) << "the default ACL could not be set";
      continue;  // the temporary folder's file system keeps no ACLs
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    st.st_mode = c.type_and_bits;
    st.st_gid = c.group;
    const gid_t player_group = c.player_group.value_or(own_group);
    EXPECT_EQ(hands_new_entries_to_others(st, dir.c_str(), player, player_group), c.hands_out);
    EXPECT_EQ(open_to_others_answer(Access::Write, st, dir.c_str(), -1, player, player_group).new_entries,
              c.hands_out);
    // Without the set-group-id bit the default ACL is all a folder hands out: the folder check's part.
    if ((c.type_and_bits & S_ISGID) == 0) {
      EXPECT_EQ(default_acl_hands_out(st, dir.c_str(), player, player_group), c.hands_out) << "by the default ACL";
    }
    if (S_ISDIR(c.type_and_bits) && (c.type_and_bits & S_ISGID) == 0) {
      ASSERT_TRUE(remove_default_acl(dir.c_str()).has_value());
      EXPECT_FALSE(hands_new_entries_to_others(st, dir.c_str(), player, player_group)) << "after the default ACL went";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvo::platform
