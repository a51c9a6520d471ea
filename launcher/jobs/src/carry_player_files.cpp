// carry_player_files: the player's own files of a moved game's old folder go with it. Every
// step works on open folders (openat and friends), so a link met on the way is seen as a link
// and never leads the copy out of the old folder or the new one.
#include "tarvo/launcher/jobs/carry_player_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "launcher_state.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/platform/fd_io.hpp"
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

// Permission bits only: a copy never gains set-id bits, and never the umask's view of them.
mode_t kept_mode(mode_t mode) { return mode & 0777; }

ssize_t read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Whether the two open regular files hold the same bytes.
bool same_bytes(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  std::vector<char> ba(kChunk);
  std::vector<char> bb(kChunk);
  for (;;) {
    const ssize_t na = read_some(a, ba.data(), ba.size());
    if (na < 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(na)) {
      const ssize_t nb = read_some(b, bb.data() + got, static_cast<std::size_t>(na) - got);
      if (nb <= 0) return false;
      got += static_cast<std::size_t>(nb);
    }
    if (na == 0) return read_some(b, bb.data(), 1) == 0;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
  }
}

std::optional<std::string> link_text(int dir, const char* name) {
  std::string text(4096, '\0');
  const ssize_t n = ::readlinkat(dir, name, text.data(), text.size());
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// A folder of the new side, opened (or made) only once something goes into it, so that a
// folder of the old build holding nothing of the player's is not made again.
struct NewFolder {
  NewFolder* parent = nullptr;
  std::string name;  // in the parent
  mode_t mode = 0700;
  UniqueFd fd;
  bool made = false;
  bool changed = false;

  int open() {
    if (fd.ok()) return fd.get();
    if (!parent) return -1;
    const int above = parent->open();
    if (above < 0) return -1;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    fd = UniqueFd(::openat(above, name.c_str(), flags));
    if (fd.ok() || errno != ENOENT) return fd.get();
    // Made closed; its own bits are set once it is filled (a read-only folder could not be).
    if (::mkdirat(above, name.c_str(), 0700) != 0) return -1;
    made = true;
    parent->changed = true;
    fd = UniqueFd(::openat(above, name.c_str(), flags));
    return fd.get();
  }

  // The folder's bits and its entries reach the disk.
  void close() {
    if (!fd.ok()) return;
    if (made) (void)::fchmod(fd.get(), mode);
    if (made || changed) (void)::fsync(fd.get());
  }
};

class Carry {
 public:
  Carry(const std::vector<std::string>& files, const std::vector<std::string>& folders)
      : files_(files.begin(), files.end()) {
    folders_.insert(folders.begin(), folders.end());
    for (const std::string& file : files) {
      for (std::size_t cut = file.rfind('/'); cut != std::string::npos && cut > 0; cut = file.rfind('/', cut - 1)) {
        folders_.insert(file.substr(0, cut));
      }
    }
  }

  CarriedFiles run(const fs::path& old_folder, const fs::path& new_folder) {
    UniqueFd from(::open(old_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    NewFolder to;
    to.fd = UniqueFd(::open(new_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from.ok() || !to.fd.ok()) {
      // Nothing could be looked at; the old folder keeps all of it.
      out_.left.emplace_back(".");
      return std::move(out_);
    }
    folder(from.get(), to, "");
    to.close();
    std::ranges::sort(out_.left);
    return std::move(out_);
  }

 private:
  void leave(std::string path) { out_.left.push_back(std::move(path)); }

  void folder(int from, NewFolder& to, const std::string& at) {
    const std::optional<std::vector<std::string>> names = platform::names_in_folder(from);
    if (!names) return leave(at.empty() ? "." : at + "/");
    for (const std::string& name : *names) {
      if (at.empty() && name == core::kStateFolderName) continue;
      entry(from, to, name, at.empty() ? name : at + "/" + name);
    }
  }

  void entry(int from, NewFolder& to, const std::string& name, const std::string& path) {
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return leave(path);
    if (S_ISDIR(st.st_mode)) return subfolder(from, to, name, path, st);
    if (files_.contains(path)) return;
    if (S_ISREG(st.st_mode)) return file(from, to, name, path, st);
    if (S_ISLNK(st.st_mode)) return link(from, to, name, path);
    leave(path);
  }

  void subfolder(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st) {
    UniqueFd inside(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inside.ok()) return leave(path + "/");
    NewFolder there;
    there.parent = &to;
    there.name = name;
    there.mode = kept_mode(st.st_mode);
    const std::size_t left_before = out_.left.size();
    folder(inside.get(), there, path);
    // A folder of the player's own is carried even when empty; one of the build only when
    // something of the player's is in it.
    if (!folders_.contains(path) && there.open() < 0 && out_.left.size() == left_before) leave(path + "/");
    there.close();
  }

  void file(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st) {
    UniqueFd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!source.ok() || ::fstat(source.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
      return leave(path);
    }
    const int dir = to.open();
    if (dir < 0) return leave(path);
    struct stat there {};
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      // Carried before (a move's end that is run again), or someone else's: it stays either way.
      UniqueFd existing(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      if (!S_ISREG(there.st_mode) || !existing.ok() || !same_bytes(source.get(), existing.get())) leave(path);
      return;
    }
    if (errno != ENOENT) return leave(path);

    // Written unnamed and named only once whole and flushed; a name taken meanwhile is never
    // replaced (linkat fails on an existing name).
    bool named = false;
    UniqueFd out(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!out.ok()) {
      // A file system without unnamed files: the name is taken at once, exclusively.
      out = UniqueFd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      named = true;
    }
    if (!out.ok()) return leave(path);
    const auto failed = [&] {
      if (named) (void)::unlinkat(dir, name.c_str(), 0);
      leave(path);
    };
    std::vector<char> buffer(kChunk);
    for (;;) {
      const ssize_t n = read_some(source.get(), buffer.data(), buffer.size());
      if (n < 0) return failed();
      if (n == 0) break;
      const std::string_view read(buffer.data(), static_cast<std::size_t>(n));
      if (!platform::write_all(out.get(), read)) return failed();
    }
    if (::fchmod(out.get(), kept_mode(st.st_mode)) != 0 || ::fsync(out.get()) != 0) return failed();
    if (!named) {
      const std::string self = fmt::format("/proc/self/fd/{}", out.get());
      if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return leave(path);
    }
    to.changed = true;
  }

  void link(int from, NewFolder& to, const std::string& name, const std::string& path) {
    const std::optional<std::string> text = link_text(from, name.c_str());
    const int dir = to.open();
    if (!text || dir < 0) return leave(path);
    if (::symlinkat(text->c_str(), dir, name.c_str()) == 0) {
      to.changed = true;
      return;
    }
    if (errno != EEXIST || link_text(dir, name.c_str()) != text) leave(path);
  }

  std::set<std::string, std::less<>> files_;
  std::set<std::string, std::less<>> folders_;
  CarriedFiles out_;
};

}  // namespace

CarriedFiles copy_player_files(const fs::path& old_folder, const fs::path& new_folder,
                               const std::vector<std::string>& build_files,
                               const std::vector<std::string>& build_folders) {
  return Carry(build_files, build_folders).run(old_folder, new_folder);
}

std::optional<std::string> left_in_old_folder_text(const fs::path& old_folder, const CarriedFiles& carried) {
  if (carried.left.empty()) return std::nullopt;
  const std::string folder = core::path_display(old_folder);
  if (carried.left.size() == 1 && carried.left.front() == ".") {
    return fmt::format("Your own files could not be copied to the new folder. They are still in {}.", folder);
  }
  std::string names;
  const std::size_t shown = std::min(carried.left.size(), kNamed);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) names += i + 1 == shown && shown == carried.left.size() ? " and " : ", ";
    names += carried.left[i];
  }
  if (shown < carried.left.size()) names += fmt::format(" and {} more", carried.left.size() - shown);
  return fmt::format("Some of your own files could not be copied to the new folder. They are still in {}: {}.",
                     folder, names);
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
    carried = copy_player_files(old_folder, new_folder, files, (*manifest)->dirs);
  }
  const std::optional<std::string> note = left_in_old_folder_text(old_folder, carried);
  if (!note) {
    core::log::info(kTarget, "carried the player's files of {} from {} to {}", game, core::path_display(old_folder),
                    core::path_display(new_folder));
    return;
  }
  core::log::warn(kTarget, "moved {}; {} of the player's entries stay only in {}: {}", game, carried.left.size(),
                  core::path_display(old_folder), fmt::join(carried.left, ", "));
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) { table[game].move_note = note; });
}

std::optional<std::string> take_move_note(Launcher& launcher, std::string_view game) {
  return launcher_state(launcher).runtime.with([&](RuntimeTable& table) -> std::optional<std::string> {
    const auto it = table.find(game);
    if (it == table.end()) return std::nullopt;
    return std::exchange(it->second.move_note, std::nullopt);
  });
}

}  // namespace tarvo::launcher
