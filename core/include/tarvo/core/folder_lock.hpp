#pragma once
// The lock that keeps a second launcher process (or a tarvo-headless run) out of a game folder
// while one of them installs, updates, repairs, moves or uninstalls the game there.

#include <filesystem>

#include "tarvo/core/error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

// Name of the lock file inside the state folder.
inline constexpr std::string_view kLockFileName = "launcher.lock";

// Takes the exclusive lock of `game`: creates the game folder and its state folder `.tarvo` when
// missing (a link at `.tarvo` is replaced by a real folder first, so the lock cannot land
// elsewhere), opens or creates `.tarvo/launcher.lock` and locks it without waiting. The lock
// counts only once the lock file's name still leads to the locked file; a file unlinked or
// replaced meanwhile (start-up removing an emptied state folder) is let go and the name opened
// again, a few times. A lock file that others could open (not the player's own, or open to the
// group or others, as older launchers left it) is replaced by a new one, whoever holds its lock.
// On a drive whose mount gives every file its owner and mode (FAT, exFAT), where a new file
// would come out the same, it is never replaced: it is used when the mount keeps others from
// changing it, and refused otherwise. The lock lasts as long as the returned descriptor stays
// open; the process ending releases it too.
// Errors: the folder's Io "create folder"; Io "open" with the lock file's path (also, with the
// cause in words, for a drive mounted so that the file is another account's or others may
// change it); Io "lock" with that path when another process holds the lock or the file keeps
// being replaced (EWOULDBLOCK) or the file system refuses it, and without a code, the cause in
// words, when the lock is held on such a drive that lets other accounts open the file (any
// program of theirs may be the holder); Io "inspect" when the locked file
// cannot be inspected.
// Called by the launcher's jobs, update checks and start-up and by tarvo-headless, on the
// thread that then works in the folder; blocks only for the file-system calls.
Result<platform::UniqueFd> lock_game_folder(const std::filesystem::path& game);

}  // namespace tarvo::core
