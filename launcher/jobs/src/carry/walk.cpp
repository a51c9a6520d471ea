// The carry's walk of the old folder's tree: the folders entered, and what each entry met is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "carry.hpp"
#include "spelling.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/folder_names.hpp"

namespace tarvo::launcher {

namespace carry {

Carry::Carry(const std::vector<std::string>& files, const std::vector<std::string>& folders, bool move)
    : files_(files.begin(), files.end()), move_(move), uid_(::geteuid()) {
  folders_.insert(folders.begin(), folders.end());
  for (const std::string& file : files) {
    for (std::size_t cut = file.rfind('/'); cut != std::string::npos && cut > 0; cut = file.rfind('/', cut - 1)) {
      folders_.insert(file.substr(0, cut));
    }
  }
}

CarriedFiles Carry::run(const fs::path& old_folder, const fs::path& new_folder) {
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

int Carry::parts() {
  if (parts_.ok()) return parts_.get();
  const UniqueFd state(::openat(root_.get(), std::string(core::kStateFolderName).c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!state.ok()) return -1;
  if (::mkdirat(state.get(), kPartsFolder, 0700) != 0 && errno != EEXIST) return -1;
  parts_ = UniqueFd(::openat(state.get(), kPartsFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return parts_.get();
}

void Carry::clear_parts() {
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

void Carry::walk(std::unique_ptr<Level> top) {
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

void Carry::entry(int from, NewFolder& to, const std::string& name, const std::string& path) {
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

void Carry::subfolder(int from, NewFolder& to, const std::string& name, const std::string& path,
                      const struct stat& st) {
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

void Carry::close_subfolder(Level& above, Level& done) {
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

}  // namespace carry

CarriedFiles copy_player_files(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
                               const std::vector<std::string>& build_files,
                               const std::vector<std::string>& build_folders, CarryMode mode) {
  return carry::Carry(build_files, build_folders, mode == CarryMode::Move).run(old_folder, new_folder);
}

}  // namespace tarvo::launcher
