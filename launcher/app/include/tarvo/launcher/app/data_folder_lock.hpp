#pragma once
// One process at a time changes a data folder. Settings are read once at start-up and written
// whole from memory, so a second process on the same folder would write back what the first
// just changed (a moved game's folder, for one). The process that opens a data folder holds its
// lock until it ends; another one is refused with a sentence that names the folder.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::launcher {

// The lock file inside the data folder.
inline constexpr std::string_view kDataFolderLockName = "launcher.lock";

// Held while any copy lives; the last copy going releases the lock. The process ending (or its
// exec of another program: the descriptor is close-on-exec) releases it too.
class DataFolderLock;
using DataFolderLease = std::shared_ptr<const DataFolderLock>;

struct DataFolderRefusal {
  // Another process holds the folder; false for any other failure (a folder that cannot be
  // made, a lock file that is no regular file, a file system that refuses the lock).
  bool in_use = false;
  // "Another Tarvo Launcher is already using the data folder {folder}.", "Could not use the data
  // folder {folder}: its lock file {file} cannot be opened: {system's text}" or "Could not use the
  // data folder {folder}: {system's text}", the folder absolute.
  std::string sentence;
};

// Takes the exclusive lock of `data_dir`: makes the folder (owner-only, with missing parents)
// when it is not there, opens or creates its lock file without following a link at its name,
// and locks it. Within one process every call for the same folder shares one lock, so the
// shell and the Launcher it builds (or a test's second Launcher) hold it together. While another
// process holds it, tries again for up to a second (the launcher restarting itself after its own
// update, or ending just now) before it refuses. Any thread; blocks for at most that second.
// Called by the shell before it writes anything into the folder, by Launcher::create before it
// reads the settings, and by tarvo-headless before it changes a settings file.
std::expected<DataFolderLease, DataFolderRefusal> lock_data_folder(const std::filesystem::path& data_dir);

}  // namespace tarvo::launcher
