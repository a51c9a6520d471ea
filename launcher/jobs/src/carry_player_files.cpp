// carry_player_files: the player's own files of a moved game's old folder go with it. Every
// step works on open folders (openat and friends), so a link met on the way is seen as a link
// and never leads the copy out of the old folder or the new one.
#include "tarvo/launcher/jobs/carry_player_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "launcher_state.hpp"
#include "player_modes.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/file_holders.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

using platform::UniqueFd;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";
constexpr std::size_t kChunk = 1 << 20;
// How many of the entries left behind the player's sentence names.
constexpr std::size_t kNamed = 5;

ssize_t read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Where the next data at or after `at` begins in the open file (`size` when only a hole is
// left); a file system that cannot tell holes apart has data everywhere.
off_t next_data(int fd, off_t at, off_t size) {
  const off_t data = ::lseek(fd, at, SEEK_DATA);
  if (data >= 0) return std::min(data, size);
  return errno == ENXIO ? size : at;
}

// Where the data at `at` ends in the open file: its next hole, or its end.
off_t next_hole(int fd, off_t at, off_t size) {
  const off_t hole = ::lseek(fd, at, SEEK_HOLE);
  return hole >= 0 ? std::min(hole, size) : size;
}

// Whether the bytes [begin, end) of the two open files are the same, a hole read as zeros.
bool same_range(int a, int b, off_t begin, off_t end, std::vector<char>& ba, std::vector<char>& bb) {
  for (off_t at = begin; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(ba.size())));
    for (std::size_t got = 0; got < want;) {
      const ssize_t na = ::pread(a, ba.data() + got, want - got, at + static_cast<off_t>(got));
      if (na < 0 && errno == EINTR) continue;
      if (na <= 0) return false;  // shorter than it was
      got += static_cast<std::size_t>(na);
    }
    for (std::size_t got = 0; got < want;) {
      const ssize_t nb = ::pread(b, bb.data() + got, want - got, at + static_cast<off_t>(got));
      if (nb < 0 && errno == EINTR) continue;
      if (nb <= 0) return false;
      got += static_cast<std::size_t>(nb);
    }
    if (std::memcmp(ba.data(), bb.data(), want) != 0) return false;
    at += static_cast<off_t>(want);
  }
  return true;
}

// Whether the two open regular files hold the same bytes. Only what is data in one of them is
// read: a hole in both is zeros in both, and a sparse file of hundreds of gigabytes holding a
// few kilobytes is compared by those kilobytes. Where one has data and the other a hole, the
// data must be zeros.
bool same_bytes(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  const off_t size = sa.st_size;
  std::vector<char> ba(kChunk);
  std::vector<char> bb(kChunk);
  for (off_t at = 0; at < size;) {
    const off_t data_a = next_data(a, at, size);
    const off_t data_b = next_data(b, at, size);
    const off_t begin = std::min(data_a, data_b);
    if (begin >= size) break;
    off_t end = std::min(data_a == begin ? next_hole(a, begin, size) : data_a,
                         data_b == begin ? next_hole(b, begin, size) : data_b);
    if (end <= begin) end = size;  // a file changed meanwhile: the rest is read
    if (!same_range(a, b, begin, end, ba, bb)) return false;
    at = end;
  }
  return true;
}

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

// Whether the open folder `dir` holds an entry spelled exactly `name`: a drive that folds letter
// case (exFAT) finds `saves2` under the name `Saves2`, and the two are different entries of the
// player's.
bool spelled_so(int dir, const std::string& name) {
  // Listed through a descriptor of its own: a copy of `dir` would share its place in the listing.
  const UniqueFd listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed.ok()) return false;
  const auto names = platform::names_in_folder(listed.get());
  return names && std::ranges::binary_search(*names, name);
}

// The folders a carry made in the new folder, noted in its state folder before each is made: a
// carry stopped before it gave a folder its bits (a kill, a power cut) and run again by the next
// start opens that folder as one of its own and gives them, while a folder that was there before
// the move keeps its own. The note goes once a carry ran through.
class MadeFolders {
 public:
  // Reads what an earlier carry into `root` (the new folder, open) noted; a note that cannot be
  // had leaves every folder found as one the carry did not make.
  void open(int root) {
    state_ = UniqueFd(::openat(root, std::string(core::kStateFolderName).c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!state_.ok()) return;
    const UniqueFd earlier(::openat(state_.get(), kName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    std::string text;
    // Only the player's own plain file: what another account put there names nothing.
    if (earlier.ok() && ::fstat(earlier.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        platform::read_all(earlier.get(), text)) {
      for (std::size_t start = 0, end = 0; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        made_.insert(text.substr(start, end - start));
      }
    }
  }

  bool made_before(const std::string& path) const { return made_.contains(path); }

  // Noted before the folder is made: a stop between the two leaves a name that the next run
  // makes itself.
  void note(const std::string& path) {
    if (!state_.ok()) return;
    if (!out_.ok()) {
      out_ = UniqueFd(::openat(state_.get(), kName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (out_.ok()) (void)platform::write_all(out_.get(), path + std::string(1, '\0'));
  }

  void clear() {
    out_ = UniqueFd();
    if (state_.ok()) (void)::unlinkat(state_.get(), kName, 0);
  }

 private:
  static constexpr const char* kName = "carried-folders";
  UniqueFd state_;
  UniqueFd out_;
  std::set<std::string, std::less<>> made_;
};

// A folder of the new side, opened (or made) only once something goes into it, so that a
// folder of the old build holding nothing of the player's is not made again.
struct NewFolder {
  NewFolder* parent = nullptr;
  std::string name;  // in the parent
  std::string path;  // relative to the new folder
  mode_t mode = 0700;
  MadeFolders* made_folders = nullptr;
  UniqueFd fd;
  bool made = false;
  bool changed = false;
  bool name_flushed = false;

  // The folder, open; the levels above it that are not open yet are opened (or made) first,
  // from the nearest one open down, without a call per level on the stack.
  int open() {
    std::vector<NewFolder*> closed;
    for (NewFolder* at = this; !at->fd.ok(); at = at->parent) {
      if (!at->parent) return -1;
      closed.push_back(at);
    }
    for (auto level = closed.rbegin(); level != closed.rend(); ++level) {
      if (!(*level)->open_in_parent()) return -1;
    }
    return fd.get();
  }

  // The folder's entries reach the disk, and so does its own name when this carry made it (and
  // the name of each level above that it made): an original may go only once its copy can be
  // found after a power cut.
  bool flush() {
    std::vector<NewFolder*> named_above;
    for (NewFolder* at = this;; at = at->parent) {
      if (!at->fd.ok() || ::fsync(at->fd.get()) != 0) return false;
      if (!at->made || at->name_flushed) break;
      if (!at->parent) return false;
      named_above.push_back(at);
    }
    for (NewFolder* at : named_above) at->name_flushed = true;
    return true;
  }

  // The folder's bits and its entries reach the disk.
  void close() {
    if (!fd.ok()) return;
    if (made) (void)::fchmod(fd.get(), mode);
    if (made || changed) (void)::fsync(fd.get());
  }

 private:
  // Opens the folder in its open parent, making it when it is not there.
  bool open_in_parent() {
    const int above = parent->fd.get();
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    fd = UniqueFd(::openat(above, name.c_str(), flags));
    if (fd.ok() && !spelled_so(above, name)) {
      // Another folder, spelled otherwise, on a drive that folds case: never merged into.
      fd = UniqueFd();
      return false;
    }
    if (fd.ok()) {
      // Made by a carry that stopped before it was done with it: still this carry's to finish.
      struct stat st {};
      made = made_folders && made_folders->made_before(path) && ::fstat(fd.get(), &st) == 0 &&
             st.st_uid == ::geteuid();
      return true;
    }
    if (errno != ENOENT) return false;
    if (made_folders) made_folders->note(path);
    // Made closed; its own bits are set once it is filled (a read-only folder could not be).
    if (::mkdirat(above, name.c_str(), 0700) != 0) return false;
    made = true;
    parent->changed = true;
    fd = UniqueFd(::openat(above, name.c_str(), flags));
    return fd.ok();
  }
};

// Copies the open regular file `from` (of `size` bytes) into `to` at its start, holes as
// holes: a sparse file takes no more room than it did. False on any failure.
bool copy_contents(int from, int to, off_t size) {
  std::vector<char> buffer(kChunk);
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole up to the end
    // A file system that cannot tell holes apart: all of it is data.
    const bool holes_known = data >= 0;
    if (!holes_known) data = at;
    off_t hole = holes_known ? ::lseek(from, data, SEEK_HOLE) : size;
    if (hole < 0) hole = size;
    if (::lseek(from, data, SEEK_SET) < 0 || ::lseek(to, data, SEEK_SET) < 0) return false;
    for (off_t left = hole - data; left > 0;) {
      const ssize_t n = read_some(from, buffer.data(), static_cast<std::size_t>(std::min<off_t>(left, kChunk)));
      if (n < 0) return false;
      if (n == 0) break;  // shorter than it was: the comparison after the copy says so
      if (!platform::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
      left -= n;
    }
    at = hole;
  }
  // The file's length, with a hole at its end kept as a hole.
  return ::ftruncate(to, size) == 0;
}

class Carry {
  // A folder of the old tree being walked, with its side in the new folder.
  struct Level {
    UniqueFd from;
    NewFolder to;
    std::string path;  // relative to the old folder, "" for the old folder itself
    std::string name;  // in the folder above
    std::vector<std::string> names;
    std::size_t next = 0;  // the next of `names` to walk
    std::size_t named_before = 0;  // what named() was when it was entered
  };

 public:
  Carry(const std::vector<std::string>& files, const std::vector<std::string>& folders, bool move)
      : files_(files.begin(), files.end()), move_(move), uid_(::geteuid()) {
    folders_.insert(folders.begin(), folders.end());
    for (const std::string& file : files) {
      for (std::size_t cut = file.rfind('/'); cut != std::string::npos && cut > 0; cut = file.rfind('/', cut - 1)) {
        folders_.insert(file.substr(0, cut));
      }
    }
  }

  CarriedFiles run(const fs::path& old_folder, const fs::path& new_folder) {
    auto top = std::make_unique<Level>();
    top->from = UniqueFd(::open(old_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    top->to.fd = UniqueFd(::open(new_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top->from.ok() || !top->to.fd.ok()) {
      // Nothing could be looked at; the old folder keeps all of it.
      out_.left.emplace_back(".");
      return std::move(out_);
    }
    // The walk closes the new folder's side as it ends; the parts are cleared after it.
    root_ = UniqueFd(::fcntl(top->to.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!root_.ok()) {
      out_.left.emplace_back(".");
      return std::move(out_);
    }
    made_folders_.open(root_.get());
    top->to.made_folders = &made_folders_;
    {
      const auto state_of = [](int folder) {
        return UniqueFd(::openat(folder, std::string(core::kStateFolderName).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      };
      const UniqueFd old_state = state_of(top->from.get());
      const UniqueFd new_state = state_of(root_.get());
      modes_.open(old_state.get(), new_state.get());
    }
    // Parts a stopped carry left are never anyone's file: they go before anything is written.
    clear_parts();
    if (const auto names = platform::names_in_folder(top->from.get())) {
      top->names = *names;
    } else {
      leave(".");
    }
    walk(std::move(top));
    clear_parts();
    made_folders_.clear();
    std::ranges::sort(out_.left);
    std::ranges::sort(out_.twice);
    return std::move(out_);
  }

 private:
  void leave(std::string path) { out_.left.push_back(std::move(path)); }
  // How many entries the player is told of so far.
  std::size_t named() const { return out_.left.size() + out_.twice.size(); }

  // The folder in the new folder's state folder where a file is written under a name of its
  // own when the file system has no unnamed files; -1 when it cannot be had.
  int parts() {
    if (parts_.ok()) return parts_.get();
    const UniqueFd state(::openat(root_.get(), std::string(core::kStateFolderName).c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!state.ok()) return -1;
    if (::mkdirat(state.get(), kPartsFolder, 0700) != 0 && errno != EEXIST) return -1;
    parts_ = UniqueFd(::openat(state.get(), kPartsFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return parts_.get();
  }

  void clear_parts() {
    parts_ = UniqueFd();
    const UniqueFd state(::openat(root_.get(), std::string(core::kStateFolderName).c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!state.ok()) return;
    const UniqueFd there(::openat(state.get(), kPartsFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!there.ok()) return;
    if (const auto names = platform::names_in_folder(there.get())) {
      for (const std::string& name : *names) (void)::unlinkat(there.get(), name.c_str(), 0);
    }
    (void)::unlinkat(state.get(), kPartsFolder, AT_REMOVEDIR);
  }

  // Another account's entry stays where it is: its owner put it there, and a copy would make
  // it the player's (a hard link of someone else's file, someone else's open folder).
  bool others(const struct stat& st) const { return st.st_uid != uid_; }

  // A copy made by this carry whose name cannot stay (its folder could not be flushed, or it no
  // longer holds what the original holds) goes again; the original then stays and is named.
  // True when the name no longer names the copy, so that only the old folder has the file.
  bool take_back(NewFolder& to, const std::string& name, const struct stat& copy) {
    struct stat there {};
    if (::fstatat(to.fd.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (there.st_dev != copy.st_dev || there.st_ino != copy.st_ino) return true;  // not this carry's
    if (::unlinkat(to.fd.get(), name.c_str(), 0) != 0) return false;
    (void)to.flush();
    return true;
  }

  // The original goes; one that cannot stands in both folders, which the player is told.
  void remove_original(int from, const std::string& name, const std::string& path) {
    if (::unlinkat(from, name.c_str(), 0) == 0) return;
    core::log::warn(kTarget, "carried {}, but its original could not be removed: {}", path, std::strerror(errno));
    out_.twice.push_back(path);
  }

  // Whether the old folder's name still names the original as it was when its copy began: the
  // same file, its length and its times unchanged, so what the copy holds is all it holds.
  static bool still_the_same(int from, const std::string& name, const struct stat& then) {
    struct stat now {};
    return ::fstatat(from, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && unchanged(then, now);
  }

  // Goes through the old folder's tree one folder at a time, deepest first, with the folders on
  // the way kept here rather than on the call stack: a folder is entered (subfolder) as the
  // entries of its own folder are met, and closed once all of its entries were.
  void walk(std::unique_ptr<Level> top) {
    levels_.push_back(std::move(top));
    while (!levels_.empty()) {
      Level& level = *levels_.back();
      if (level.next < level.names.size()) {
        const std::string name = level.names[level.next++];
        if (level.path.empty() && name == core::kStateFolderName) continue;
        entry(level.from.get(), level.to, name, level.path.empty() ? name : level.path + "/" + name);
        continue;
      }
      const std::unique_ptr<Level> done = std::move(levels_.back());
      levels_.pop_back();
      if (levels_.empty()) {
        done->to.close();
      } else {
        close_subfolder(*levels_.back(), *done);
      }
    }
  }

  void entry(int from, NewFolder& to, const std::string& name, const std::string& path) {
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return leave(path);
    const bool build = S_ISDIR(st.st_mode) ? folders_.contains(path) : files_.contains(path);
    if (!build && others(st)) return leave(S_ISDIR(st.st_mode) ? path + "/" : path);
    if (S_ISDIR(st.st_mode)) return subfolder(from, to, name, path, st);
    if (build) return;
    if (S_ISREG(st.st_mode)) return file(from, to, name, path, st);
    if (S_ISLNK(st.st_mode)) return link(from, to, name, path, st);
    leave(path);
  }

  // Enters the folder `name` of `from`: its entries are walked next, before the rest of `from`'s.
  // One deeper than kDeepestPlayerFolder is not entered: it stays in the old folder, named.
  void subfolder(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st) {
    if (levels_.size() > kDeepestPlayerFolder) return leave(path + "/");
    // One whose name the new folder already uses in another spelling (a drive that folds case)
    // stays whole where it is, named, as a file of such a name does: merged, the two folders of
    // the player's would come back as one.
    if (struct stat there {}; to.fd.ok() && ::fstatat(to.fd.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                              !spelled_so(to.fd.get(), name)) {
      return leave(path + "/");
    }
    UniqueFd inside(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inside.ok()) return leave(path + "/");
    auto level = std::make_unique<Level>();
    level->from = std::move(inside);
    level->to.parent = &to;
    level->to.name = name;
    level->to.path = path;
    level->to.mode = modes_.mode_for(path, st.st_mode, true);
    modes_.note(path, level->to.mode);
    level->to.made_folders = &made_folders_;
    level->path = path;
    level->name = name;
    level->named_before = named();
    if (const auto names = platform::names_in_folder(level->from.get())) {
      level->names = *names;
    } else {
      leave(path + "/");
    }
    levels_.push_back(std::move(level));
  }

  // The folder `done`, all of its entries walked, in the folder `above`.
  void close_subfolder(Level& above, Level& done) {
    // A folder of the player's own is carried even when empty, and one of the build only when
    // something of the player's is in it. One that keeps something of its own in the old folder
    // is made only when something went into it: otherwise it stays whole where it was.
    const bool own = !folders_.contains(done.path);
    const bool all_went = named() == done.named_before;
    if (own && all_went && done.to.open() < 0) leave(done.path + "/");
    const bool arrived = own && done.to.fd.ok() && done.to.flush();
    done.to.close();
    // A folder made for a file that then did not arrive stays only where the file is: in the
    // new folder it would be an empty place the player finds nothing in. Only an empty one goes.
    if (!all_went && done.to.made && done.to.fd.ok() && done.to.parent != nullptr &&
        ::unlinkat(done.to.parent->fd.get(), done.name.c_str(), AT_REMOVEDIR) == 0) {
      (void)::fsync(done.to.parent->fd.get());
    }
    // The player's folder, emptied, goes with the files it held; one of the build is the
    // deletion's to remove.
    if (move_ && arrived && named() == done.named_before) {
      (void)::unlinkat(above.from.get(), done.name.c_str(), AT_REMOVEDIR);
    }
  }

  // Whether some process has the original open for writing or maps it shared and writable, as
  // a voice chat appending to its log does: once the original went it would go on writing into
  // a file without a name, and what it wrote would be lost without a word. Such a file stays
  // where its program writes it. One look at every process serves the files that follow for a
  // while, since a look reads the descriptors of all of them. A process of the player's that
  // hides its descriptors (agents that keep secrets do) is not taken as writing every file: that
  // would keep all of them in the old folder whenever such an agent runs; what it writes while a
  // file is carried still shows in the file's length and times.
  bool written_elsewhere(int source, const struct stat& st) {
    WritersSeen& seen = writers_[st.st_dev];
    const auto now = std::chrono::steady_clock::now();
    if (!seen.looked || now - seen.at > kWritersSeenFor) {
      seen.holders = platform::file_holders(source, platform::FileHold::Writes);
      seen.at = now;
      seen.looked = true;
    }
    return seen.holders.held.contains(platform::FileId{st.st_dev, st.st_ino});
  }

  // The original is let go once its copy is named, flushed, read back and it is still the file
  // it was; unless a process writes it still. The copy then goes again.
  void let_original_go(int from, NewFolder& to, const std::string& name, const std::string& path, int source,
                       const struct stat& opened, const struct stat& made) {
    if (!move_) return;
    if (written_elsewhere(source, opened)) {
      if (!take_back(to, name, made)) {
        core::log::warn(kTarget, "a copy of {}, which a program writes, stays in the new folder", path);
      }
      return leave(path);
    }
    remove_original(from, name, path);
  }

  // A name of a file of the old folder that an earlier name of it was carried to (hard links of
  // one file): the new folder gets a link to that copy, not a second copy, once the copy still
  // holds what the original holds. False when it cannot be linked (another file system below the
  // new folder, too many links), so that a copy is made instead; true once the name is dealt
  // with, carried or named as left.
  bool link_to_copy(int from, NewFolder& to, int dir, const std::string& name, const std::string& path, int source,
                    const struct stat& opened, int copy) {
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

  // Gives the part `part` of the parts folder (whole, flushed and compared) the name `name` in
  // `dir`, never over an entry found there: by a rename that refuses to replace, else by a hard
  // link (the part's own name then goes). A file system with neither (exFAT, many FUSE drives)
  // gets a plain rename once the name is seen free: only an entry made between that look and the
  // rename, two calls apart, could be replaced. (A name reserved first by an exclusive create
  // narrows nothing, since the rename over the reservation comes after a look too, and a stop in
  // between would leave an empty file under the player's name.) A stop at any step leaves the
  // whole copy under its name or the part, which the next run clears. False when the name is not
  // the copy's.
  static bool name_part(int part_dir, const std::string& part, int dir, const std::string& name) {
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

  void file(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st) {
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

  void link(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st) {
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

  static constexpr const char* kPartsFolder = "carry";
  // How long one look at the processes' writers serves the files that follow.
  static constexpr std::chrono::seconds kWritersSeenFor{1};
  // How many first copies of linked files stay open for their other names: a bound on the
  // descriptors the carry holds; past it, a further name is copied.
  static constexpr std::size_t kLinkedKept = 256;

  struct WritersSeen {
    bool looked = false;
    std::chrono::steady_clock::time_point at;
    platform::FileHolders holders;
  };

  std::set<std::string, std::less<>> files_;
  std::set<std::string, std::less<>> folders_;
  bool move_ = false;
  uid_t uid_ = 0;
  UniqueFd root_;
  UniqueFd parts_;
  unsigned part_count_ = 0;
  // By device, what the last look at the processes found writing.
  std::map<dev_t, WritersSeen> writers_;
  // The copies, open, of files the old folder names more than once, by the original's identity.
  std::map<platform::FileId, UniqueFd> linked_;
  MadeFolders made_folders_;
  PlayerModes modes_;
  // The folders entered and not yet closed, the old folder's own first: each holds its two open
  // folders, so their number is at most kDeepestPlayerFolder + 1.
  std::vector<std::unique_ptr<Level>> levels_;
  CarriedFiles out_;
};

}  // namespace

CarriedFiles copy_player_files(const fs::path& old_folder, const fs::path& new_folder,
                               const std::vector<std::string>& build_files,
                               const std::vector<std::string>& build_folders, CarryMode mode) {
  return Carry(build_files, build_folders, mode == CarryMode::Move).run(old_folder, new_folder);
}

namespace {

// "a, b and c", or the first few and how many more; never "and 1 more", which takes the room of
// the name it stands for.
std::string named_list(const std::vector<std::string>& paths) {
  std::string names;
  const std::size_t shown = paths.size() <= kNamed + 1 ? paths.size() : kNamed;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) names += i + 1 == shown && shown == paths.size() ? " and " : ", ";
    names += paths[i];
  }
  if (shown < paths.size()) names += fmt::format(" and {} more", paths.size() - shown);
  return names;
}

}  // namespace

std::optional<std::string> left_in_old_folder_text(const fs::path& old_folder, const CarriedFiles& carried) {
  if (carried.left.empty() && carried.twice.empty()) return std::nullopt;
  const std::string folder = core::path_display(old_folder);
  std::vector<std::string> sentences;
  if (carried.left.size() == 1 && carried.left.front() == ".") {
    sentences.push_back(
        fmt::format("Your own files could not be copied to the new folder. They are still in {}.", folder));
  } else if (!carried.left.empty()) {
    sentences.push_back(fmt::format(
        "Some of your own files could not be copied to the new folder. They are still in {}: {}.", folder,
        named_list(carried.left)));
  }
  if (!carried.twice.empty()) {
    sentences.push_back(fmt::format(
        "Some of your own files are now in both folders: the game uses their copies in the new folder, and the "
        "old ones could not be removed from {}: {}.",
        folder, named_list(carried.twice)));
  }
  return fmt::format("{}", fmt::join(sentences, " "));
}

void carry_player_files(Launcher& launcher, const std::string& game, const fs::path& old_folder,
                        const fs::path& new_folder) {
  const auto state = core::read_install_state(old_folder);
  if (!state || !*state || (*state)->game_id != game || !(*state)->own_folder) {
    // The player's things were there before the game: they stay where the player put them.
    return;
  }
  auto manifest = core::read_uninstall_manifest(old_folder);
  CarriedFiles carried;
  if (!manifest || !*manifest) {
    // Without the build's list nothing tells the player's files apart; none is deleted either.
    carried.left.emplace_back(".");
  } else {
    std::vector<std::string> files;
    files.reserve((*manifest)->files.size());
    for (const core::ManifestFile& file : (*manifest)->files) files.push_back(file.path);
    carried = copy_player_files(old_folder, new_folder, files, (*manifest)->dirs, CarryMode::Move);
  }
  const std::optional<std::string> note = left_in_old_folder_text(old_folder, carried);
  if (!note) {
    core::log::info(kTarget, "carried the player's files of {} from {} to {}", game, core::path_display(old_folder),
                    core::path_display(new_folder));
    return;
  }
  if (!carried.left.empty()) {
    core::log::warn(kTarget, "moved {}; {} of the player's entries stay only in {}: {}", game, carried.left.size(),
                    core::path_display(old_folder), fmt::join(carried.left, ", "));
  }
  if (!carried.twice.empty()) {
    core::log::warn(kTarget, "moved {}; {} of the player's files are in both folders, {} still holds: {}", game,
                    carried.twice.size(), core::path_display(old_folder), fmt::join(carried.twice, ", "));
  }
  // The move's own job tells it as it finishes. Any other road (a start, an update check, a new
  // move ending this one) leaves it in the game's view until a page takes it: an event sent now
  // could reach no page (a start ends a move before any window listens), and one kept for the
  // next job would read as that job's.
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    GameRuntime& record = table[game];
    if (record.job == JobKind::Move) {
      record.move_note = note;
    } else {
      add_untold_move_note(record, *note);
    }
  });
}

void add_untold_move_note(GameRuntime& record, const std::string& note) {
  if (!record.untold_move_note) {
    record.untold_move_note = note;
  } else if (record.untold_move_note->find(note) == std::string::npos) {
    // A second move ended before a page took the first one's sentence: both stay told.
    *record.untold_move_note += " " + note;
  }
}

std::optional<std::string> take_move_note(Launcher& launcher, std::string_view game) {
  return launcher_state(launcher).runtime.with([&](RuntimeTable& table) -> std::optional<std::string> {
    const auto it = table.find(game);
    if (it == table.end()) return std::nullopt;
    return std::exchange(it->second.move_note, std::nullopt);
  });
}

std::optional<std::string> take_untold_move_note(Launcher& launcher, std::string_view game) {
  return launcher_state(launcher).runtime.with([&](RuntimeTable& table) -> std::optional<std::string> {
    const auto it = table.find(game);
    if (it == table.end()) return std::nullopt;
    return std::exchange(it->second.untold_move_note, std::nullopt);
  });
}

}  // namespace tarvo::launcher
