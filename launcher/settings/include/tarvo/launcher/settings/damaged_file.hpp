#pragma once
// The launcher's own record files (settings.json, tickets.json, runs.json) that could not be read
// or were refused: the first save over one keeps it aside, so what it held (install folders,
// report keys, play history) is not overwritten with a fresh record.

#include <filesystem>
#include <string_view>

#include "tarvo/core/error.hpp"

namespace tarvo::launcher {

// Whether a file that failed to read or parse is one a save must keep aside first: something
// other than a folder stands at `file`. Missing is the usual state before the first save, and a
// folder is never replaced by a save. Any thread.
bool damaged_file_there(const std::filesystem::path& file);

// How many kept copies of one file there may be; past that the file is saved over.
inline constexpr unsigned kDamagedCopiesKept = 1000;

// Renames `file` to "<file>.damaged", or when that name is taken to the first free of
// "<file>.damaged.2", "<file>.damaged.3", ...: an older kept copy is never replaced, also not by
// another process keeping one at the same time. Logs the warning "kept the unreadable {} as {}"
// under `log_target`. A file already gone is passed over silently, and with every name taken the
// file may be saved over. Any other failure (a full disk, EIO) is the warning "could not keep the
// unreadable {} as {}: {}" and the answer, Io "replace" on `file`: a caller that must not lose
// the file (the settings) does not save over it then, and tries again at its next save.
// Called by the owner of the file with its lock held, before its first save over the file.
core::Result<void> keep_damaged_file(const std::filesystem::path& file, std::string_view log_target);

}  // namespace tarvo::launcher
