// judge_path: the way to a file the launcher trusts or hands the desktop, walked one name at a
// time from the root folder through descriptors, each level judged by the one rule of who may
// change it.
#include "tarvo/launcher/app/judged_path.hpp"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvo/launcher/app/path_names.hpp"
#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/posix_acl.hpp"

namespace tarvo::launcher {

namespace {

std::string fd_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

class Judge {
 public:
  explicit Judge(Kept kept) : kept_(kept) {}

  // A folder whose names the way looks up, open at `fd`.
  std::optional<OpenLevel> folder(int fd, const struct stat& st, const std::string& path) {
    if (st.st_uid != player_ && st.st_uid != 0) return level(OpenLevel::Place::Folder, OpenLevel::Who::Owner, st, path);
    // Nobody may rename or delete what is not theirs in it, but may make any name it lacks.
    if (kept_ == Kept::Now && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
    return open(OpenLevel::Place::Folder, fd, st, path);
  }

  // A link on the way: its owner could point it elsewhere.
  std::optional<OpenLevel> link(const struct stat& st, const std::string& path) const {
    if (st.st_uid == player_ || st.st_uid == 0) return std::nullopt;
    return level(OpenLevel::Place::Link, OpenLevel::Who::Owner, st, path);
  }

  // The entry the path leads to, open at `fd`.
  std::optional<OpenLevel> itself(int fd, const struct stat& st, const std::string& path) {
    if (st.st_uid != player_ && st.st_uid != 0) return level(OpenLevel::Place::Itself, OpenLevel::Who::Owner, st, path);
    return open(OpenLevel::Place::Itself, fd, st, path);
  }

 private:
  static OpenLevel level(OpenLevel::Place place, OpenLevel::Who who, const struct stat& st, const std::string& path) {
    return OpenLevel{place, who, path.empty() ? "/" : path, st.st_uid, st.st_gid};
  }

  // Open to others by the one judgement every rule of who may change the player's files takes,
  // then told why in the words the player can act on.
  std::optional<OpenLevel> open(OpenLevel::Place place, int fd, const struct stat& st, const std::string& path) {
    const std::string self = fd_path(fd);
    if (!platform::open_to_others(platform::Access::Write, st, self.c_str(), player_, &memo_)) return std::nullopt;
    OpenLevel::Who who = OpenLevel::Who::AccessList;
    if ((st.st_mode & S_IWOTH) != 0) {
      who = OpenLevel::Who::Everyone;
    } else if ((st.st_mode & S_IWGRP) != 0 && !platform::group_shut_to_others(st.st_gid, st.st_uid, player_)) {
      // With an access list the group bits are its mask: the group's own entry says what it has.
      const auto acl = platform::read_posix_acl(self.c_str(), platform::AclKind::Access);
      bool group_writes = !acl || acl->empty();
      if (acl) {
        for (const platform::AclEntry& entry : *acl) {
          if (entry.tag == platform::AclTag::GroupObj &&
              (platform::effective_perm(entry, *acl) & platform::kAclWrite) != 0) {
            group_writes = true;
          }
        }
      }
      if (group_writes) who = OpenLevel::Who::Group;
    }
    return level(place, who, st, path);
  }

  const Kept kept_;
  const uid_t player_ = ::geteuid();
  platform::ShutOutMemo memo_;
};

std::string account_name(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0') {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->gr_name != nullptr && *found->gr_name != '\0') {
    return found->gr_name;
  }
  return std::to_string(gid);
}

}  // namespace

std::string who_may_change(const OpenLevel& level) {
  switch (level.who) {
    case OpenLevel::Who::Owner: return fmt::format("{} belongs to the account {}", level.path, account_name(level.owner));
    case OpenLevel::Who::Everyone: return fmt::format("everyone may write to {}", level.path);
    case OpenLevel::Who::Group:
      return fmt::format("members of the group {} may write to {}", group_name(level.group), level.path);
    case OpenLevel::Who::AccessList: break;
  }
  return fmt::format("the access list of {} lets other accounts write to it", level.path);
}

std::expected<JudgedPath, PathRefusal> judge_path(const std::filesystem::path& path, Kept kept, Expect expect) {
  const auto failed = [](platform::OsError error) {
    return std::unexpected(PathRefusal{std::move(error), std::nullopt});
  };
  const auto refused = [](OpenLevel level) { return std::unexpected(PathRefusal{std::nullopt, std::move(level)}); };
  if (path.empty()) return failed(platform::OsError::from_errno(ENOENT));
  std::string text = path.native();
  if (!text.starts_with('/')) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) return failed(platform::OsError::from_errno(error.value()));
    text = here.native() + "/" + text;
  }

  Judge judge(kept);
  platform::UniqueFd dir(::open("/", kLookInto));
  if (!dir.ok()) return failed(platform::OsError::last());
  // The real path of `dir`, "" for the root folder.
  std::string real;
  bool judged = false;
  int links = 0;
  std::vector<Pending> pending{{std::move(text), 0}};

  // The entry reached, open at `fd` and seen as `st`, is what the path leads to.
  const auto reached = [&](platform::UniqueFd fd, const struct stat& st,
                           std::string where) -> std::expected<JudgedPath, PathRefusal> {
    if (expect == Expect::Folder && !S_ISDIR(st.st_mode)) return failed(platform::OsError::from_errno(ENOTDIR));
    if (expect == Expect::RegularFile && !S_ISREG(st.st_mode)) {
      return failed(platform::OsError::without_code("not a regular file"));
    }
    if (auto open = judge.itself(fd.get(), st, where)) return refused(std::move(*open));
    return JudgedPath{std::move(fd), st, where.empty() ? "/" : std::move(where)};
  };

  while (!pending.empty()) {
    const std::string name(next_name(pending.back()));
    if (name.empty()) {
      pending.pop_back();
      continue;
    }
    if (name == ".") continue;
    if (name == "..") {
      // The folder above was passed through, and judged, on the way here.
      if (!real.empty()) {
        platform::UniqueFd parent(::openat(dir.get(), "..", kLookInto));
        if (!parent.ok()) return failed(platform::OsError::last());
        dir = std::move(parent);
        real.resize(real.rfind('/'));
      }
      judged = true;
      continue;
    }
    if (!judged) {
      struct stat st {};
      if (::fstat(dir.get(), &st) != 0) return failed(platform::OsError::last());
      if (auto open = judge.folder(dir.get(), st, real)) return refused(std::move(*open));
      judged = true;
    }
    const std::string here = real + "/" + name;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(platform::OsError::last());
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return failed(platform::OsError::from_errno(ELOOP));
      if (auto open = judge.link(st, here)) return refused(std::move(*open));
      std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
      const ssize_t length = ::readlinkat(dir.get(), name.c_str(), target.data(), target.size());
      if (length < 0) return failed(platform::OsError::last());
      if (length == 0 || static_cast<std::size_t>(length) >= target.size()) {
        return failed(platform::OsError::from_errno(ENOENT));
      }
      target.resize(static_cast<std::size_t>(length));
      if (target.starts_with('/')) {
        platform::UniqueFd root(::open("/", kLookInto));
        if (!root.ok()) return failed(platform::OsError::last());
        dir = std::move(root);
        real.clear();
        judged = false;
      }
      pending.push_back({std::move(target), 0});
      continue;
    }
    if (!more_names(pending)) {
      // Held first, then seen again: the entry judged is the very one looked up.
      platform::UniqueFd entry(::openat(dir.get(), name.c_str(), kLookAt));
      struct stat held {};
      if (!entry.ok() || ::fstat(entry.get(), &held) != 0) return failed(platform::OsError::last());
      if (held.st_dev != st.st_dev || held.st_ino != st.st_ino) return failed(platform::OsError::from_errno(ENOENT));
      return reached(std::move(entry), held, here);
    }
    if (!S_ISDIR(st.st_mode)) return failed(platform::OsError::from_errno(ENOTDIR));
    platform::UniqueFd inner(::openat(dir.get(), name.c_str(), kLookInto));
    struct stat held {};
    if (!inner.ok() || ::fstat(inner.get(), &held) != 0) return failed(platform::OsError::last());
    if (held.st_dev != st.st_dev || held.st_ino != st.st_ino) return failed(platform::OsError::from_errno(ENOENT));
    dir = std::move(inner);
    real = here;
    judged = false;
  }
  // The path ended on a folder ("/", or a name followed by "." or ".."): that folder is the entry.
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return failed(platform::OsError::last());
  return reached(std::move(dir), st, real);
}

}  // namespace tarvo::launcher
