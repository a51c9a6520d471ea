#include "folder_control.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/posix_acl.hpp"

namespace tarvo::launcher {

namespace {

// Whether the drive that holds the folder open at `folder` keeps the modes set on its files: a
// file of the launcher's made there for a moment (without a name where the drive allows) takes
// two modes in turn and shows each. A drive mounted read-only keeps nobody's change. None when it
// cannot be tried.
std::optional<bool> drive_keeps_modes(int folder) {
  platform::UniqueFd probe(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  std::string name;
  if (!probe.ok()) {
    if (errno == EROFS) return false;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    name = fmt::format(".tarvo-mode-test-{}", ::getpid());
    (void)::unlinkat(folder, name.c_str(), 0);
    probe.reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!probe.ok()) return errno == EROFS ? std::optional<bool>(false) : std::nullopt;
  }
  bool kept = true;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    struct stat st {};
    if (::fchmod(probe.get(), mode) != 0 || ::fstat(probe.get(), &st) != 0 || (st.st_mode & 0777) != mode) {
      kept = false;
      break;
    }
  }
  if (!name.empty()) (void)::unlinkat(folder, name.c_str(), 0);
  return kept;
}

// As many links as the system follows in one path before it gives up.
constexpr int kMaxLinks = 40;

constexpr int kLookInto = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Who may change what, as seen by the player.
class Judge {
 public:
  // A folder whose names are looked up on the way: the player's or root's, closed to others.
  // The sticky bit keeps others from renaming or deleting what is already in it, which is all
  // a folder passed through must keep.
  bool closed_on_the_way(const struct stat& st, const char* path) {
    return (st.st_uid == player_ || st.st_uid == 0) && !others_may_write(st, path, true);
  }

  // The folder a new install folder is made in: the player's or root's, and nobody else may
  // make names in it, sticky bit or not, since another account could make the install folder
  // (or its next level) first.
  bool closed_to_new_names(const struct stat& st, const char* path) {
    return (st.st_uid == player_ || st.st_uid == 0) && !others_may_write(st, path, false);
  }

  // The folder itself: the player's alone. Nobody else may make names in it either: a name
  // another account makes first (`bin`, say) stays theirs, sticky bit or not.
  bool closed_folder(const struct stat& st, const char* path) {
    return st.st_uid == player_ && !others_may_write(st, path, false);
  }

  // A link could be pointed elsewhere by its owner.
  bool trusted_link(const struct stat& st) const { return st.st_uid == player_ || st.st_uid == 0; }

  // An entry inside the install folder, which the install writes into or replaces: the
  // player's or root's, and nobody else may write to it or make names in it, sticky bit or not
  // (a name another account makes first in `bin` stays theirs). `path` names the entry for
  // reading its ACL; null is enough for a link, or an entry the group may not write to. `in`,
  // when not -1, is the folder the entry was just looked up in (`in_seen` what fstat says of it,
  // when known): what lies above it is judged once for all its entries.
  bool closed_entry(const struct stat& st, const char* path, int in = -1, const struct stat* in_seen = nullptr) {
    if (S_ISLNK(st.st_mode)) return trusted_link(st);
    if (st.st_uid != player_ && st.st_uid != 0) return false;
    if (in == -1) return !others_may_write(st, path, false);
    return !platform::open_to_others_in(in, platform::Access::Write, st, path, player_, shut_out_, in_seen);
  }

  // An entry inside the install folder by its own owner, bits and ACL alone, whatever lies above
  // it: a folder closed above keeps out only who was not inside already (a process of another
  // account whose working folder lies below stays there).
  bool closed_by_itself(const struct stat& st, const char* path) const {
    if (S_ISLNK(st.st_mode)) return trusted_link(st);
    return (st.st_uid == player_ || st.st_uid == 0) &&
           !platform::open_by_itself(platform::Access::Write, st, path, player_);
  }

  // Whether the entry open to others by itself, in the folder open at `folder`, is so by the
  // drive's mount, which no mode of the player's changes, and others are shut out above it: then
  // the mount decides, and nothing can be closed.
  // `folder_seen`, when not null, is what fstat says of `folder`.
  bool mount_decides(const struct stat& st, const char* path, int folder, const struct stat* folder_seen = nullptr) {
    // What lies above is the folder's it was just looked up in, judged once for all its entries.
    if (!platform::shut_out_in(folder, st, path, player_, shut_out_, folder_seen)) return false;
    const auto known = keeps_modes_.find(st.st_dev);
    if (known != keeps_modes_.end()) return !known->second;
    const bool keeps = drive_keeps_modes(folder).value_or(true);
    keeps_modes_.emplace(st.st_dev, keeps);
    return !keeps;
  }

  // What is made in the folder takes its default ACL.
  bool default_acl_closed(const struct stat& st, const char* path) {
    const auto acl = platform::read_posix_acl(path, platform::AclKind::Default);
    if (!acl) return false;
    // Without the set-group-id bit, what the player makes belongs to the player's group.
    const gid_t new_group = (st.st_mode & S_ISGID) != 0 ? st.st_gid : player_group_;
    return !platform::acl_lets_others(platform::Access::Write, *acl, new_group, player_) ||
           platform::shut_out_of(st, path, player_, &shut_out_);
  }

 private:
  // A group of the player's own (desktops that give each account one run with umask 002) gives
  // nobody else anything.
  bool others_may_write(const struct stat& st, const char* path, bool sticky_protects) {
    if (sticky_protects && (st.st_mode & S_ISVTX) != 0) return false;
    // A folder above that only the player may search shuts everyone else out of all below it,
    // however open the drive mounted there is; the folders of one pass walk up once.
    return platform::open_to_others(platform::Access::Write, st, path, player_, &shut_out_);
  }

  const uid_t player_ = ::geteuid();
  const gid_t player_group_ = ::getegid();
  platform::ShutOutMemo shut_out_;
  // Whether each drive met keeps the modes set on its files.
  std::map<dev_t, bool> keeps_modes_;
};

// The path text the attribute calls take for a folder open at `fd` whose real path is `path`
// ("" for "/"): the path itself while the system takes it whole, else the descriptor's entry.
std::string attribute_path(std::string_view path, int fd) {
  if (path.empty()) return "/";
  if (path.size() < PATH_MAX) return std::string(path);
  return fmt::format("/proc/self/fd/{}", fd);
}

// Names still to be walked: the path as written, and the target of each link met on the way.
struct Pending {
  std::string text;
  std::size_t at = 0;
  // Names of a link's target must all be there: the install makes no folder through a link.
  bool from_link = false;
};

// The next name of `pending` ("" when it is used up), skipping empty ones.
std::string_view next_name(Pending& pending) {
  while (pending.at < pending.text.size()) {
    std::size_t slash = pending.text.find('/', pending.at);
    if (slash == std::string::npos) slash = pending.text.size();
    const std::string_view name = std::string_view(pending.text).substr(pending.at, slash - pending.at);
    pending.at = slash + 1;
    if (!name.empty()) return name;
  }
  return {};
}

void drop_last_name(std::string& path) { path.resize(path.rfind('/')); }

}  // namespace

// Another account that can change the install folder, or a folder or link on the way to it,
// can swap the game's executable, which Play then runs as the player.
std::optional<FolderChain> follow_folder_chain(std::string_view folder) {
  Judge judge;
  FolderChain chain;
  platform::UniqueFd dir(::open("/", kLookInto));
  if (!dir.ok()) return std::nullopt;
  // The number of names at the end of chain.real that do not exist yet.
  std::size_t missing = 0;
  // Whether the current folder was judged since the walk came into it.
  bool judged = false;
  int links = 0;
  std::vector<Pending> pending;
  pending.push_back({std::string(folder), 0, false});

  while (!pending.empty()) {
    const std::string_view name = next_name(pending.back());
    if (name.empty()) {
      pending.pop_back();
      continue;
    }
    if (name == ".") continue;
    if (name == "..") {
      if (missing > 0) {
        --missing;
      } else if (!chain.real.empty()) {
        platform::UniqueFd parent(::openat(dir.get(), "..", kLookInto));
        if (!parent.ok()) return std::nullopt;
        dir = std::move(parent);
        // The walk looked up this folder's name in its parent, so the parent was judged.
        judged = true;
      }
      if (!chain.real.empty()) drop_last_name(chain.real);
      continue;
    }
    if (missing > 0) {
      chain.real.append("/").append(name);
      ++missing;
      continue;
    }
    if (!judged) {
      struct stat st {};
      if (::fstat(dir.get(), &st) != 0) return std::nullopt;
      if (!chain.others_can_change &&
          !judge.closed_on_the_way(st, attribute_path(chain.real, dir.get()).c_str())) {
        chain.others_can_change = true;
      }
      judged = true;
    }
    const std::string name_text(name);
    struct stat st {};
    if (::fstatat(dir.get(), name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || pending.back().from_link) return std::nullopt;
      chain.real.append("/").append(name);
      missing = 1;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return std::nullopt;
      if (!judge.trusted_link(st)) chain.others_can_change = true;
      std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
      const ssize_t length = ::readlinkat(dir.get(), name_text.c_str(), target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
      target.resize(static_cast<std::size_t>(length));
      if (target.starts_with('/')) {
        platform::UniqueFd root(::open("/", kLookInto));
        if (!root.ok()) return std::nullopt;
        dir = std::move(root);
        chain.real.clear();
        judged = false;
      }
      pending.push_back({std::move(target), 0, true});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    platform::UniqueFd inner(::openat(dir.get(), name_text.c_str(), kLookInto));
    if (!inner.ok()) return std::nullopt;
    dir = std::move(inner);
    chain.real.append("/").append(name);
    judged = false;
  }

  chain.existing = chain.real.size();
  if (missing > 0) {
    for (std::size_t i = 0; i < missing; ++i) chain.existing = chain.real.rfind('/', chain.existing - 1);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return std::nullopt;
  if (!chain.others_can_change) {
    const std::string path = attribute_path(std::string_view(chain.real).substr(0, chain.existing), dir.get());
    // A folder to be made is the player's once made; the one it is made in must keep others
    // from making it first.
    const bool closed =
        missing > 0 ? judge.closed_to_new_names(st, path.c_str()) : judge.closed_folder(st, path.c_str());
    chain.others_can_change = !closed || !judge.default_acl_closed(st, path.c_str());
  }
  chain.deepest = std::move(dir);
  return chain;
}

std::string real_path_of(int fd) {
  std::string path(static_cast<std::size_t>(PATH_MAX), '\0');
  const ssize_t length = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

namespace {

constexpr int kLookAt = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Whether `relative` names the folder lock's file in the state folder.
bool is_lock_file(std::string_view relative) {
  constexpr std::string_view kStateFolder = ".tarvo/";
  return relative.starts_with(kStateFolder) && relative.substr(kStateFolder.size()) == core::kLockFileName;
}

// Looks at what the launcher writes into or runs from inside one install folder, each entry
// once: an entry another account owns (or a link it made), or one the player may not close
// that others may change, is refused; the player's own that others may change is closed when
// asked to, unless it lies behind a link: nothing outside the folder is the launcher's to change.
class InsideWalk {
 public:
  InsideWalk(int folder, OpenEntries open, LevelUse use) : folder_(folder), open_(open), use_(use) {}

  // Judges the entry at `relative` (names joined by "/"), each level of it on the way, a
  // player's link among them as `use` says, and what the folders on the way hold that are judged
  // whole. An entry that is not there ends the walk quietly. False with `found` set at the first
  // entry refused.
  bool level_by_level(std::string_view relative, bool state_entry) {
    platform::UniqueFd at(::fcntl(folder_, F_DUPFD_CLOEXEC, 0));
    if (!at.ok()) return true;
    // Each path starts in the folder itself; a link met on one is nothing to the next.
    struct LinkPassed {
      std::string& through;
      ~LinkPassed() { through.clear(); }
    } passed{through_};
    std::size_t start = 0;
    while (start < relative.size()) {
      std::size_t slash = relative.find('/', start);
      if (slash == std::string_view::npos) slash = relative.size();
      const std::string name(relative.substr(start, slash - start));
      const std::string_view path = relative.substr(0, slash);
      start = slash + 1;
      if (name.empty() || name == "." || name == "..") return true;
      last_name_ = start >= relative.size();
      platform::UniqueFd next = enter(at.get(), name, path, state_entry);
      if (!found.empty()) return false;
      if (!next.ok()) return true;
      // Played, only the program's own folder: the one whose next name is the last.
      const bool holds_last = start < relative.size() && relative.find('/', start) == std::string_view::npos;
      if ((use_ == LevelUse::Writes || holds_last) && !holds_only_trusted(next.get(), std::string(path))) return false;
      at = std::move(next);
    }
    return true;
  }

  // Played: judges every level of `paths` (relative; the build's files and folders) as the jobs
  // judge what they write, every player's link among them as one on the program's way, and every
  // level behind one. Each folder, and each link, is met once for all the paths through it.
  // False with `found` set at the first entry refused.
  bool links_among(std::vector<std::string> paths) {
    std::ranges::sort(paths);
    struct Level {
      std::string path;
      platform::UniqueFd fd;
      // The player's link it lies behind; empty inside the folder.
      std::string through;
      // The folder as its descriptor shows it, for judging its entries without asking again.
      struct stat seen {};
    };
    // The levels of the path at hand, open, from the install folder ("") down.
    std::vector<Level> open;
    const auto push = [&open](std::string path, platform::UniqueFd fd, std::string through) {
      open.push_back({std::move(path), std::move(fd), std::move(through)});
      if (::fstat(open.back().fd.get(), &open.back().seen) != 0) open.back().seen = {};
    };
    push("", platform::UniqueFd(::fcntl(folder_, F_DUPFD_CLOEXEC, 0)), "");
    if (!open.back().fd.ok()) return true;
    last_name_ = false;
    if (!paths.empty() && !holds_only_trusted(folder_, "", Refusal::InFolder)) return false;
    for (const std::string& relative : paths) {
      while (open.size() > 1 && !(relative.starts_with(open.back().path) &&
                                  relative.size() > open.back().path.size() && relative[open.back().path.size()] == '/')) {
        open.pop_back();
      }
      std::size_t start = open.size() == 1 ? 0 : open.back().path.size() + 1;
      while (start < relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string name = relative.substr(start, slash - start);
        if (name.empty() || name == "." || name == "..") break;
        const std::string path = relative.substr(0, slash);
        const Level& at = open.back();
        through_ = at.through;
        folder_seen_ = S_ISDIR(at.seen.st_mode) ? &at.seen : nullptr;
        platform::UniqueFd next = enter(at.fd.get(), name, path, false);
        folder_seen_ = nullptr;
        if (!found.empty()) return false;
        if (!next.ok()) {
          through_.clear();
          break;
        }
        // A loader looks up names the build lacks (glibc-hwcaps/…, x86_64/…, a package folder
        // beside a module): whatever another account put in any folder of the build is refused.
        if (!holds_only_trusted(next.get(), path, Refusal::InFolder)) return false;
        std::string through = std::exchange(through_, std::string());
        push(path, std::move(next), std::move(through));
        start = slash + 1;
      }
    }
    return true;
  }

  // Judges every entry below the folder `relative` names (a level of the install folder
  // already judged), never following a link.
  bool whole_tree(const std::string& relative) {
    std::vector<std::string> to_list{relative};
    while (!to_list.empty()) {
      const std::string listed = std::move(to_list.back());
      to_list.pop_back();
      platform::UniqueFd folder(::openat(folder_, listed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder.ok()) continue;
      for (const std::string& name : platform::names_in_folder(folder.get()).value_or(std::vector<std::string>{})) {
        const std::string path = listed + "/" + name;
        struct stat st {};
        if (!look(folder.get(), name, path, st, true)) return false;
        if (S_ISDIR(st.st_mode)) to_list.push_back(path);
      }
    }
    return true;
  }

  // Whether the folder open at `at` (`relative` to the install folder, "" for itself) holds
  // nothing that an account other than the player or root owns: what another account put in a
  // folder the launcher writes into, or beside the program it runs, is never taken, open as the
  // folder may have been. False with `found` set at the first such entry.
  bool holds_only_trusted(int at, const std::string& relative, Refusal beside = Refusal::Beside) {
    if (!listed_.insert(relative).second) return true;
    platform::UniqueFd folder(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) return true;
    for (const std::string& name : platform::names_in_folder(folder.get()).value_or(std::vector<std::string>{})) {
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (st.st_uid != player_ && st.st_uid != 0) {
        std::string key = relative.empty() ? name : relative + "/" + name;
        const Refusal reason = levels_.contains(key) ? Refusal::Used : beside;
        refuse(std::move(key), reason, folder.get(), name);
        return false;
      }
    }
    return true;
  }

  // Notes each level of `relative` as one the launcher uses, so that the folder holding it, when
  // judged before it, names it as such.
  void uses(std::string_view relative) {
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
      levels_.emplace(relative.substr(0, slash));
    }
    levels_.emplace(relative);
  }

  // The first entry refused, relative to the folder, why, and, behind a player's link, that link
  // and the entry's real path.
  std::string found;
  Refusal why = Refusal::Used;
  std::string found_through;
  std::string found_real;
  // The player's entries that others could change, in the order met.
  std::vector<std::string> open_entries;
  // The entries open to others by the drive's mount, let pass as others are shut out above them.
  std::vector<std::string> left_open;
  // Played: the file the last name of a path leads to, open (O_PATH) at the very inode judged,
  // and the folder that name was looked up in, as judged.
  platform::UniqueFd reached;
  platform::UniqueFd reached_folder;

 private:
  // Notes `key` as refused; `at` and `name` (empty for `at` itself) say where it really is.
  void refuse(std::string key, Refusal reason, int at, const std::string& name) {
    found = std::move(key);
    why = reason;
    if (through_.empty()) return;
    found_through = through_;
    found_real = real_path_of(at);
    if (!name.empty()) found_real += "/" + name;
  }

  // Judges the entry `name` of the open folder `at` (`path` relative to the install folder);
  // false with `found` set when it is refused. `st` is the entry itself, not followed.
  // `state_entry`: in the state folder, where a file others could change cannot be trusted
  // whatever it holds now.
  bool look(int at, const std::string& name, std::string_view path, struct stat& st, bool state_entry) {
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    const std::string key(path);
    if (!judged_.insert(key).second) return true;
    if (S_ISLNK(st.st_mode) || (st.st_uid != player_ && st.st_uid != 0)) {
      if (judge_.closed_by_itself(st, nullptr)) return true;
      refuse(key, Refusal::Used, at, name);
      return false;
    }
    // Nothing for an ACL to add: without group write its mask lets no named entry write.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    platform::UniqueFd entry(::openat(at, name.c_str(), kLookAt));
    struct stat held {};
    // Gone or swapped since: the entry judged is the one seen.
    if (!entry.ok() || ::fstat(entry.get(), &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
      return true;
    }
    const std::string self = fmt::format("/proc/self/fd/{}", entry.get());
    if (judge_.closed_by_itself(st, self.c_str())) return true;
    // Behind a link the entry is outside the folder, however the player shares it: never closed,
    // and let pass only where others are shut out above it.
    if (!through_.empty()) {
      if (judge_.closed_entry(st, self.c_str(), at, folder_seen_)) return true;
      refuse(key, Refusal::Used, at, name);
      return false;
    }
    // Open by the drive's mount, where no mode can close it: let pass, for a check of what it
    // holds before it runs.
    if (judge_.mount_decides(st, self.c_str(), at, folder_seen_)) {
      left_open.push_back(key);
      return true;
    }
    // A second name lies anywhere: its mode is not the launcher's to change.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
      refuse(key, Refusal::SecondName, at, name);
      return false;
    }
    // Nothing is read from the lock file, and the lock replaces one that others could open.
    const bool content_counts = state_entry && !S_ISDIR(st.st_mode) && !is_lock_file(key);
    if (st.st_uid == player_ && !content_counts && settle_open(entry.get(), st, key)) return true;
    refuse(key, Refusal::Used, at, name);
    return false;
  }

  // The player's entry that others may change, open (O_PATH) at `fd` and seen as `seen`: let
  // pass with OpenEntries::Leave, else closed as the player may (group and others lose write
  // permission, an ACL's mask with the group's) through the descriptor's own entry, so the
  // inode judged and never what a name leads to now. Noted when it passes.
  bool settle_open(int fd, const struct stat& seen, const std::string& key) {
    if (open_ == OpenEntries::Close) {
      const std::string self = fmt::format("/proc/self/fd/{}", fd);
      struct stat st {};
      if (::chmod(self.c_str(), seen.st_mode & 07755) != 0 || ::fstat(fd, &st) != 0 ||
          !judge_.closed_by_itself(st, self.c_str())) {
        return false;
      }
    }
    open_entries.push_back(key);
    return true;
  }

  // Judges `name` in `at` and opens it for the next level: a folder as it is, a player's link as
  // `use_` says. An entry there is nothing to go into answers an empty descriptor.
  platform::UniqueFd enter(int at, const std::string& name, std::string_view path, bool state_entry) {
    struct stat st {};
    if (!look(at, name, path, st, state_entry)) return {};
    if (S_ISDIR(st.st_mode)) return platform::UniqueFd(::openat(at, name.c_str(), kLookInto));
    if (!S_ISLNK(st.st_mode)) {
      if (use_ == LevelUse::Runs && last_name_ && S_ISREG(st.st_mode)) keep_reached(at, name, st);
      return {};
    }
    // The player's link: what it leads to is outside the folder and stays as it is. Another
    // account's, or root's open to others, is refused; the player's own open to others is
    // refused only where the program runs from it.
    if (through_.empty()) through_ = std::string(path);
    // Played, the way the link takes is walked here, each folder on it judged: the system
    // following the link would pass folders nobody judged, whose names others may swap.
    platform::UniqueFd led = use_ == LevelUse::Runs ? follow_link(at, name, path)
                                                    : platform::UniqueFd(::openat(at, name.c_str(), O_PATH | O_CLOEXEC));
    struct stat target {};
    if (!found.empty() || !led.ok() || ::fstat(led.get(), &target) != 0) return {};
    const std::string self = fmt::format("/proc/self/fd/{}", led.get());
    if (!judge_.closed_entry(target, self.c_str()) && (target.st_uid != player_ || use_ == LevelUse::Runs)) {
      refuse(std::string(path), Refusal::Used, led.get(), "");
      return {};
    }
    // Nothing is written through a link: what lies behind it is never the job's.
    if (use_ == LevelUse::Writes) return {};
    if (!S_ISDIR(target.st_mode)) {
      if (last_name_ && S_ISREG(target.st_mode)) {
        reached = std::move(led);
        reached_folder.reset(::fcntl(at, F_DUPFD_CLOEXEC, 0));
      }
      return {};
    }
    return led;
  }

  // Keeps the file `name` in `at`, judged as `seen`, open for the start: the same inode, or
  // nothing.
  void keep_reached(int at, const std::string& name, const struct stat& seen) {
    platform::UniqueFd file(::openat(at, name.c_str(), kLookAt));
    struct stat st {};
    if (!file.ok() || ::fstat(file.get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) return;
    reached = std::move(file);
    reached_folder.reset(::fcntl(at, F_DUPFD_CLOEXEC, 0));
  }

  // Follows the player's link `name` in `at` (`path` relative to the install folder) one name at
  // a time from an opened folder, as the system would, with no stack per level: every folder
  // whose names are looked up on the way must be the player's or root's and keep others from
  // renaming or replacing what is in it (the sticky bit does), and every link met the player's or
  // root's. The answer is what the link leads to, open (O_PATH, never a link); empty when it
  // leads nowhere, or with `found` set when a level on the way is refused.
  platform::UniqueFd follow_link(int at, const std::string& name, std::string_view path) {
    platform::UniqueFd dir(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    if (!dir.ok()) return {};
    std::vector<Pending> pending;
    pending.push_back({name, 0, false});
    int links = 0;
    while (!pending.empty()) {
      const std::string_view next = next_name(pending.back());
      if (next.empty()) {
        pending.pop_back();
        continue;
      }
      if (next == ".") continue;
      struct stat folder {};
      if (::fstat(dir.get(), &folder) != 0) return {};
      if (!judge_.closed_on_the_way(folder, fmt::format("/proc/self/fd/{}", dir.get()).c_str())) {
        refuse(std::string(path), Refusal::Used, dir.get(), "");
        return {};
      }
      const std::string next_text(next);
      platform::UniqueFd entry(::openat(dir.get(), next_text.c_str(), next_text == ".." ? kLookInto : kLookAt));
      struct stat st {};
      if (!entry.ok() || ::fstat(entry.get(), &st) != 0) return {};
      if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return {};
        if (!judge_.trusted_link(st)) {
          refuse(std::string(path), Refusal::Used, dir.get(), next_text);
          return {};
        }
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t length = ::readlinkat(entry.get(), "", target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) {
          dir.reset(::open("/", kLookInto));
          if (!dir.ok()) return {};
        }
        pending.push_back({std::move(target), 0, true});
        continue;
      }
      if (!more_names(pending)) return entry;
      if (!S_ISDIR(st.st_mode)) return {};
      dir = std::move(entry);
    }
    // The way ended at a folder ("/", "..", a trailing "/").
    return dir;
  }

  // Whether `pending` still holds a name to look up.
  static bool more_names(const std::vector<Pending>& pending) {
    for (Pending left : pending) {
      for (std::string_view name = next_name(left); !name.empty(); name = next_name(left)) {
        if (name != ".") return true;
      }
    }
    return false;
  }

  int folder_;
  OpenEntries open_;
  LevelUse use_;
  Judge judge_;
  const uid_t player_ = ::geteuid();
  std::set<std::string> judged_;
  std::set<std::string> listed_;
  // Every level of the paths judged, relative.
  std::set<std::string> levels_;
  // The first player's link the current walk went through, relative; empty before one.
  std::string through_;
  // Whether the name being entered is the last of its path.
  bool last_name_ = false;
  // The folder whose entry is being entered, as its descriptor showed it when opened; null when
  // the walk did not keep it.
  const struct stat* folder_seen_ = nullptr;
};

// What `walk` found, handed out.
InsideFindings findings_of(InsideWalk& walk) {
  InsideFindings found;
  if (!walk.found.empty()) {
    found.refused = std::move(walk.found);
    found.why = walk.why;
    if (!walk.found_through.empty()) {
      found.through_link = std::move(walk.found_through);
      found.real = std::move(walk.found_real);
    }
  }
  found.open = std::move(walk.open_entries);
  found.left_open = std::move(walk.left_open);
  if (!found.refused && walk.reached.ok() && walk.reached_folder.ok()) {
    found.reached = std::move(walk.reached);
    found.reached_folder = std::move(walk.reached_folder);
  }
  return found;
}

}  // namespace

InsideFindings judge_entries_inside(int folder, const std::vector<std::string>& build_paths, OpenEntries open,
                                    bool state_folder, LevelUse use) {
  InsideWalk walk(folder, open, use);
  if (state_folder) walk.uses(".tarvo");
  for (const std::string& path : build_paths) walk.uses(path);
  const auto findings = [&] { return findings_of(walk); };
  // The state folder first: what it holds decides what the install takes as already there.
  if (state_folder && (!walk.level_by_level(".tarvo", true) || !walk.whole_tree(".tarvo"))) return findings();
  // The top folder is written into by every job; played, only when the program lies there.
  const bool top_judged =
      use == LevelUse::Writes ||
      std::ranges::any_of(build_paths, [](const std::string& path) { return path.find('/') == std::string::npos; });
  if (top_judged && !walk.holds_only_trusted(folder, "")) return findings();
  for (const std::string& path : build_paths) {
    if (!walk.level_by_level(path, false)) return findings();
  }
  return findings();
}

InsideFindings judge_build_inside(int folder, const std::vector<std::string>& build_paths, OpenEntries open) {
  InsideWalk walk(folder, open, LevelUse::Runs);
  for (const std::string& path : build_paths) walk.uses(path);
  (void)walk.links_among(build_paths);
  return findings_of(walk);
}

// Each level is made here, from the folder open before it: a level someone else made in
// between is never taken for the launcher's, nor is a link put in its place followed.
std::expected<platform::UniqueFd, std::string> make_missing_levels(const FolderChain& chain) {
  const std::string cant_write = "The launcher can't write to this folder. Pick another one.";
  platform::UniqueFd folder(::fcntl(chain.deepest.get(), F_DUPFD_CLOEXEC, 0));
  if (!folder.ok()) return std::unexpected(cant_write);
  const uid_t player = ::geteuid();
  std::size_t start = chain.existing + 1;
  while (start <= chain.real.size()) {
    std::size_t slash = chain.real.find('/', start);
    if (slash == std::string::npos) slash = chain.real.size();
    const std::string name = chain.real.substr(start, slash - start);
    const std::string level = chain.real.substr(0, slash);
    start = slash + 1;
    if (::mkdirat(folder.get(), name.c_str(), 0755) != 0) {
      if (errno == EEXIST) {
        return std::unexpected(fmt::format(
            "{} was made by someone else just before the launcher could make it. Pick another folder.", level));
      }
      return std::unexpected(cant_write);
    }
    platform::UniqueFd inner(::openat(folder.get(), name.c_str(), kLookInto));
    struct stat st {};
    if (!inner.ok() || ::fstat(inner.get(), &st) != 0) return std::unexpected(cant_write);
    if (st.st_uid != player) {
      return std::unexpected(fmt::format(
          "{} was made by someone else just before the launcher could make it. Pick another folder.", level));
    }
    // The new entry lives in its parent: flushed there, it is on disk before any record names it.
    platform::UniqueFd parent(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok() || ::fsync(parent.get()) != 0) return std::unexpected(cant_write);
    folder = std::move(inner);
  }
  return folder;
}

}  // namespace tarvo::launcher
