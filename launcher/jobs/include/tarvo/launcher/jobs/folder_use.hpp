#pragma once
// Who works in a game folder. Inside this process one user at a time; against other processes
// the folder lock `.tarvo/launcher.lock`. flock also refuses a second open of the lock file in
// the same process, so without the first rule the launcher's own update check, finishing an
// interrupted update, would make the launcher's own job fail with the other-launcher text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tarvo/core/error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

// How a user waits for another user of the folder in this process.
enum class FolderUser : std::uint8_t {
  // A job: holds the folder for a whole download. Waits for short users; nobody waits for it.
  Job,
  // The update check finishing an interrupted update or a move: never waits.
  Check,
  // A short change (a cancel's clean-up, the end of a move, a new install folder): waits for
  // the short users before it.
  Short,
};

// A folder held by this process: released (the lock file closed, then waiting users woken) when
// the object goes. Move-only.
class FolderUse {
 public:
  FolderUse(std::string key, platform::UniqueFd lock);
  FolderUse(FolderUse&& other) noexcept;
  FolderUse& operator=(FolderUse&&) = delete;
  FolderUse(const FolderUse&) = delete;
  ~FolderUse();

  // Hands the lock file's descriptor to a call that closes it at a step of its own (an
  // uninstall removing the state folder, which a FUSE drive cannot while the lock file is
  // open). Other users of this process stay out until the object goes.
  platform::UniqueFd take_lock() { return std::move(lock_); }

 private:
  std::string key_;
  platform::UniqueFd lock_;
  bool held_ = true;
};

// Why a folder could not be held.
struct FolderRefusal {
  // The lock's error (another process holds it: Io "lock"; or the state folder or lock file
  // could not be made). None: another user of this launcher is in the folder (a job, or for a
  // check any user).
  std::optional<core::CoreError> error;
};

// Waits as `user` allows for the users of `folder` in this process, then takes the folder lock
// (core::lock_game_folder: it makes `.tarvo` and the lock file when missing). Folders are told
// apart by their real path. Any thread but the UI thread; a thread never asks twice for one folder.
std::expected<FolderUse, FolderRefusal> use_game_folder(const std::filesystem::path& folder, FolderUser user);

// How many users in this process wait for a folder right now. Tests use it to know that a
// user is held up; any thread.
std::size_t folder_users_waiting();

}  // namespace tarvo::launcher
