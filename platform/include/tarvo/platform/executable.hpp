#pragma once
// The running program's own file.

#include <expected>
#include <filesystem>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::platform {

// Absolute path of the executable this process runs, links resolved. Used for the desktop
// shortcut, the start-at-login entry and the self-update, so they always name the copy that
// made them. After that file was replaced while running, its path (which then holds the new
// file); after it was deleted with nothing in its place, a failure naming the path.
// Any thread.
std::expected<std::filesystem::path, OsError> current_executable();

}  // namespace tarvo::platform
