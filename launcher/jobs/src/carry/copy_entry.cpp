// The carry of one entry of the player's: a file copied, named once whole and let go in the old
// folder, a link made again, another name of a file already carried linked to its copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "carry.hpp"
#include "file_bytes.hpp"
#include "tarvo/core/log.hpp"

namespace tarvo::launcher::carry {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `now` is the entry `then` was, untouched since: a write, a truncation or a change of
// its bits shows in its length or its times, and a file put in its place in its identity.
bool unchanged(const struct stat& then, const struct stat& now) {
  return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_size == now.st_size &&
         same_time(then.st_mtim, now.st_mtim) && same_time(then.st_ctim, now.st_ctim);
}

std::optional<std::string> link_text(int dir, const char* name) {
  std::string text(4096, '\0');
  const ssize_t n = ::readlinkat(dir, name, text.data(), text.size());
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

bool Carry::take_back(NewFolder& to, const std::string& name, const struct stat& copy) {
  struct stat there {};
  if (::fstatat(to.fd.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (there.st_dev != copy.st_dev || there.st_ino != copy.st_ino) return true;  // not this carry's
  if (::unlinkat(to.fd.get(), name.c_str(), 0) != 0) return false;
  (void)to.flush();
  return true;
}

void Carry::remove_original(int from, const std::string& name, const std::string& path) {
  if (::unlinkat(from, name.c_str(), 0) == 0) return;
  core::log::warn(kTarget, "carried {}, but its original could not be removed: {}", path, std::strerror(errno));
  out_.twice.push_back(path);
}

bool Carry::still_the_same(int from, const std::string& name, const struct stat& then) {
  struct stat now {};
  return ::fstatat(from, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && unchanged(then, now);
}

bool Carry::written_elsewhere(int source, const struct stat& st) {
  WritersSeen& seen = writers_[st.st_dev];
  const auto now = std::chrono::steady_clock::now();
  if (!seen.looked || now - seen.at > kWritersSeenFor) {
    seen.holders = platform::file_holders(source, platform::FileHold::Writes);
    seen.at = now;
    seen.looked = true;
  }
  return seen.holders.held.contains(platform::FileId{st.st_dev, st.st_ino});
}

void Carry::let_original_go(int from, NewFolder& to, const std::string& name, const std::string& path,
                            int source, const struct stat& opened, const struct stat& made) {
  if (!move_) return;
  if (written_elsewhere(source, opened)) {
    if (!take_back(to, name, made)) {
      core::log::warn(kTarget, "a copy of {}, which a program writes, stays in the new folder", path);
    }
    return leave(path);
  }
  remove_original(from, name, path);
}

bool Carry::link_to_copy(int from, NewFolder& to, int dir, const std::string& name, const std::string& path,
                         int source, const struct stat& opened, int copy) {
  struct stat made {};
  if (::fstat(copy, &made) != 0 || made.st_nlink == 0 || !same_bytes(source, copy)) return false;
  const std::string self = fmt::format("/proc/self/fd/{}", copy);
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return false;
    leave(path);  // a name taken meanwhile is never replaced
    return true;
  }
  to.changed = true;
  if (!to.flush()) {
    if (take_back(to, name, made)) {
      leave(path);
    } else {
      out_.twice.push_back(path);
    }
    return true;
  }
  if (!still_the_same(from, name, opened) || !same_bytes(source, copy)) {
    if (!take_back(to, name, made)) {
      core::log::warn(kTarget, "a link to a copy of {} that is not the original's stays in the new folder", path);
    }
    leave(path);
    return true;
  }
  let_original_go(from, to, name, path, source, opened, made);
  return true;
}

bool Carry::name_part(int part_dir, const std::string& part, int dir, const std::string& name) {
  if (::renameat2(part_dir, part.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (::linkat(part_dir, part.c_str(), dir, name.c_str(), 0) == 0) {
    (void)::unlinkat(part_dir, part.c_str(), 0);
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat there {};
  if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  return ::renameat(part_dir, part.c_str(), dir, name.c_str()) == 0;
}

void Carry::file(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st) {
  UniqueFd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!source.ok() || ::fstat(source.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_ino != st.st_ino || opened.st_dev != st.st_dev || others(opened)) {
    return leave(path);
  }
  if (written_elsewhere(source.get(), opened)) return leave(path);
  const int dir = to.open();
  if (dir < 0) return leave(path);
  struct stat there {};
  if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    // Carried before (a move's end that is run again), or someone else's: it stays either way,
    // and the original goes only when it is the same file.
    UniqueFd existing(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // Another account's copy is not the player's: the original stays theirs.
    if (!S_ISREG(there.st_mode) || others(there) || !existing.ok() || !same_bytes(source.get(), existing.get()) ||
        ::fsync(existing.get()) != 0) {
      return leave(path);
    }
    if (!move_) return;
    // The copy stays whatever happens here: this carry did not make it.
    if (!to.flush()) return out_.twice.push_back(path);
    if (!still_the_same(from, name, opened) || written_elsewhere(source.get(), opened)) return leave(path);
    return remove_original(from, name, path);
  }
  if (errno != ENOENT) return leave(path);

  // Looked up whatever its count of names: a move has let its other originals go by the time
  // it comes to the last one.
  const platform::FileId identity{opened.st_dev, opened.st_ino};
  if (const auto first = linked_.find(identity);
      first != linked_.end() && link_to_copy(from, to, dir, name, path, source.get(), opened, first->second.get())) {
    return;
  }

  // Written unnamed and named only once whole, flushed and equal to the original; a name taken
  // meanwhile is never replaced (linkat fails on an existing name).
  UniqueFd out(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // A file system without unnamed files: written under a name of the launcher's own, beside
  // the state, and renamed once whole; a stop leaves nothing under the player's name.
  std::string part;
  int part_dir = -1;
  if (!out.ok()) {
    part_dir = parts();
    if (part_dir < 0) return leave(path);
    part = fmt::format("part-{}", ++part_count_);
    out = UniqueFd(::openat(part_dir, part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (!out.ok()) return leave(path);
  const auto failed = [&] {
    if (!part.empty()) (void)::unlinkat(part_dir, part.c_str(), 0);
    leave(path);
  };
  struct stat made {};
  if (!copy_contents(source.get(), out.get(), opened.st_size)) return failed();
  const mode_t mode = modes_.mode_for(path, st.st_mode, false);
  modes_.note(path, mode);
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 || ::fstat(out.get(), &made) != 0) {
    return failed();
  }
  // A player's program that wrote the original while it was read (a log it appends to, a save
  // written over in place) left a copy of no single moment: it is never named.
  if (!same_bytes(source.get(), out.get()) || !still_the_same(from, name, opened)) return failed();
  if (part.empty()) {
    const std::string self = fmt::format("/proc/self/fd/{}", out.get());
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return leave(path);
  } else if (!name_part(part_dir, part, dir, name)) {
    return failed();
  }
  to.changed = true;
  // The name reaches the disk before anything else may rely on it: a copy whose name could be
  // lost at a power cut goes again, and the original, which is sure to stay, is named.
  if (!to.flush()) return take_back(to, name, made) ? leave(path) : out_.twice.push_back(path);
  // What arrived is read back by its name, and the original is still what it was when the
  // copy began: one written meanwhile keeps its place, and the copy, now stale, goes again.
  UniqueFd copy(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat arrived {};
  if (!copy.ok() || ::fstat(copy.get(), &arrived) != 0 || arrived.st_ino != made.st_ino ||
      arrived.st_dev != made.st_dev || !same_bytes(source.get(), copy.get()) ||
      !still_the_same(from, name, opened)) {
    if (!take_back(to, name, made)) {
      core::log::warn(kTarget, "a copy of {} that is not the original's stays in the new folder", path);
    }
    return leave(path);
  }
  // The file's other names in the old folder become links to this copy as they come.
  if (opened.st_nlink > 1 && linked_.size() < kLinkedKept) linked_.try_emplace(identity, std::move(copy));
  let_original_go(from, to, name, path, source.get(), opened, made);
}

void Carry::link(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st) {
  const std::optional<std::string> text = link_text(from, name.c_str());
  const int dir = to.open();
  if (!text || dir < 0) return leave(path);
  bool made = false;
  if (::symlinkat(text->c_str(), dir, name.c_str()) == 0) {
    to.changed = made = true;
  } else if (errno != EEXIST || link_text(dir, name.c_str()) != text) {
    return leave(path);
  }
  if (!move_) return;
  if (!to.flush()) {
    // A link this carry made goes again, as a file's copy does; one found there stays.
    if (made && link_text(dir, name.c_str()) == text && ::unlinkat(dir, name.c_str(), 0) == 0) return leave(path);
    return out_.twice.push_back(path);
  }
  if (!still_the_same(from, name, st)) return leave(path);
  remove_original(from, name, path);
}

}  // namespace tarvo::launcher::carry
