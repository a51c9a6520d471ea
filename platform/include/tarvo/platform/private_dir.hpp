#pragma once
// Folders that hold the player's own data (settings, report keys, logs).

#include <expected>
#include <filesystem>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::platform {

// Creates `path` and every missing parent; each folder made here gets mode 0700 whatever the
// umask, so nobody else can read what the launcher keeps there. A folder already there keeps its mode. The error
// is the system's for the first folder that cannot be made (a file in the way gives "File
// exists"). Any thread may call it.
std::expected<void, OsError> create_private_dir(const std::filesystem::path& path);

}  // namespace tarvo::platform
