#pragma once
// The running program's own file.

#include <expected>
#include <filesystem>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::platform {

// Absolute path of the executable this process runs, links resolved. Used for the desktop
// shortcut and the start-at-login entry, so they always name the copy that made them.
// Any thread.
std::expected<std::filesystem::path, OsError> current_executable();

}  // namespace tarvo::platform
