// A link of the player's among the levels: the way it takes walked one name at a time, and what it
// leads to judged, never changed.
#include "inside_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "tarvo/platform/mount_place.hpp"

namespace tarvo::launcher::folder_rule {

// Judges `name` in `at` and opens it for the next level: a folder as it is, a player's link as
// `use_` says. An entry there is nothing to go into answers an empty descriptor.
platform::UniqueFd InsideWalk::enter(int at, const std::string& name, std::string_view path, bool state_entry,
                                     Listed* listed) {
  // A mount inside (another drive, or a folder or file bound there from elsewhere, the same drive
  // or not) leads out of the folder as a player's link does: what it holds is judged, never
  // changed. A file the listing showed is told only where it would be changed.
  if (through_.empty() && (listed == nullptr || S_ISDIR(listed->st.st_mode)) && mounted_inside(at, name, path)) {
    through_ = std::string(path);
    mounts_.insert(through_);
  }
  if (found) return {};
  struct stat st {};
  keep_held_ = true;
  const bool passed = look(at, name, path, st, state_entry, listed);
  keep_held_ = false;
  if (!passed) return {};
  if (S_ISDIR(st.st_mode)) {
    if (held_folder_.ok()) return std::move(held_folder_);
    platform::UniqueFd inner(::openat(at, name.c_str(), kLookInto));
    if (!inner.ok() && !nothing_there(errno)) {
      const int error = errno;
      cannot_look(std::string(path), error, at, name);
    }
    return inner;
  }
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
  if (found || !led.ok()) return {};
  // What the link leads to, unseen, may hold anything.
  if (::fstat(led.get(), &target) != 0) {
    const int error = errno;
    cannot_look(std::string(path), error, led.get(), "");
    return {};
  }
  const std::string self = fmt::format("/proc/self/fd/{}", led.get());
  if (!judge_.closed_entry(target, self.c_str()) && (target.st_uid != player_ || use_ == LevelUse::Runs)) {
    refuse(std::string(path), Refusal::Used, led.get(), "");
    return {};
  }
  // Nothing is written through a link: what lies behind it is never the job's.
  if (use_ == LevelUse::Writes) return {};
  // Nor is what a folder there hands its new entries changed: what the game makes in it (its own
  // cache) would be open to others, unless they are shut out above it, as for what lies there.
  if (S_ISDIR(target.st_mode)) {
    const platform::OpenToOthers open = judge_.open_answer(target, self.c_str(), -1);
    if (open.any() && !platform::shut_out_of(target, self.c_str(), player_)) {
      refuse(std::string(path), open.itself ? Refusal::Open : Refusal::HandsOut, led.get(), "");
      return {};
    }
  }
  // Played, the folder it leads to is judged whole after the game's own folder, as the loader or
  // an interpreter takes anything there.
  if (S_ISDIR(target.st_mode)) behind_.push_back({std::string(path), through_, target.st_dev, target.st_ino});
  if (!S_ISDIR(target.st_mode)) {
    if (last_name_ && S_ISREG(target.st_mode)) {
      reached = std::move(led);
      reached_folder.reset(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    }
    return {};
  }
  return led;
}

// Whether the entry `name` of the folder open at `at` is where something is mounted: told by its
// mount, as a folder bound from the same drive keeps the drive's device number.
bool InsideWalk::mounted_inside(int at, const std::string& name, std::string_view path) {
  const auto failed = [&](int error) {
    if (!nothing_there(error)) cannot_look(std::string(path), error, at, name);
    return false;
  };
  // The one call mount_place_at makes leaves its error, if any; a kernel that answers without
  // mount ids leaves none.
  errno = 0;
  if (const auto place = platform::mount_place_at(at, name.c_str())) return place->mount_root;
  if (errno != 0 && errno != ENOSYS) return failed(errno);
  // A kernel that tells no mount ids: only another drive is told, by its device number.
  struct stat in {};
  struct stat st {};
  if (::fstat(at, &in) != 0 || ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  return st.st_dev != in.st_dev;
}

// Keeps the file `name` in `at`, judged as `seen`, open for the start: the same inode, or
// nothing.
void InsideWalk::keep_reached(int at, const std::string& name, const struct stat& seen) {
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
platform::UniqueFd InsideWalk::follow_link(int at, const std::string& name, std::string_view path) {
  platform::UniqueFd dir(::fcntl(at, F_DUPFD_CLOEXEC, 0));
  // A way the walk cannot take may lead anywhere the system's own following of the link would.
  const auto cannot_follow = [&](int in, const std::string& entry) {
    const int error = errno;
    cannot_look(std::string(path), error, in, entry);
    return platform::UniqueFd();
  };
  if (!dir.ok()) return cannot_follow(at, name);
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
    if (::fstat(dir.get(), &folder) != 0) return cannot_follow(dir.get(), "");
    if (!judge_.closed_on_the_way(folder, fmt::format("/proc/self/fd/{}", dir.get()).c_str())) {
      refuse(std::string(path), Refusal::Used, dir.get(), "");
      return {};
    }
    const std::string next_text(next);
    platform::UniqueFd entry(::openat(dir.get(), next_text.c_str(), next_text == ".." ? kLookInto : kLookAt));
    struct stat st {};
    if (!entry.ok()) {
      // A link leading nowhere leads to nothing that runs; one the walk cannot follow might.
      const int error = errno;
      if (!nothing_there(error)) cannot_look(std::string(path), error, dir.get(), next_text);
      return {};
    }
    if (::fstat(entry.get(), &st) != 0) return cannot_follow(dir.get(), next_text);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return {};
      if (!judge_.trusted_link(st)) {
        refuse(std::string(path), Refusal::Used, dir.get(), next_text);
        return {};
      }
      std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
      const ssize_t length = ::readlinkat(entry.get(), "", target.data(), target.size());
      if (length < 0) return cannot_follow(dir.get(), next_text);
      // A target the system cannot follow either leads nowhere.
      if (length == 0 || static_cast<std::size_t>(length) >= target.size()) return {};
      target.resize(static_cast<std::size_t>(length));
      if (target.starts_with('/')) {
        dir.reset(::open("/", kLookInto));
        if (!dir.ok()) return cannot_follow(at, name);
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

}  // namespace tarvo::launcher::folder_rule
